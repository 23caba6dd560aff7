// The answers the message dialogs give, numbered as the standard message box numbers them, so a
// caller can compare them with the values it has always compared with.
#pragma once

namespace nv {

constexpr int IdOk = 1;
constexpr int IdCancel = 2; // also: the dialog was closed with its window close box
constexpr int IdYes = 6;
constexpr int IdNo = 7;
constexpr int IdOther = 8; // the program's own dialog's third answer (and its copy button)

} // namespace nv

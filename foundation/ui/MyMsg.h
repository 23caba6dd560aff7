// Message dialogs: the standard message box chosen by a numeric kind (MsgBox) and the program's own
// copyable message dialog (ShowMyMsg). Both are modal on the calling thread.
//
// A box is shown only on the GUI thread of a widget application with a display. Asked for anywhere
// else (a worker thread, a server without a display on the offscreen platform, a program without a
// widget application) it is not shown: its caption and text go to the log and the call returns the
// box's default answer at once, since a modal box nobody can see would stall the caller for good.
#pragma once

#include <QString>

namespace nv {

// Shows TMyMsg with `text` and the buttons chosen by `mask` (see TMyMsg::Prepare); returns its answer
// (6, 7, 8, or 2 for the close box). Not shown: 6, the answer of Enter.
int ShowMyMsg(const QString& text, const QString& mask);

// The standard message box of kind:
//   1  "提示", information, OK                         -> 1
//   2  ShowMyMsg(text, "010")                          -> its answer
//   3  "错误", error, OK                               -> 1
//   4, 41  "请选择", question, Yes/No, Yes default      -> 6 or 7
//   40  "请选择", question, Yes/No, No default          -> 6 or 7
//   4000  "请选择", question, Yes/No/Cancel, Yes default -> 6, 7 or 2
//   any other kind: a beep and nothing shown           -> 0
// Not shown: the default button's answer.
int MsgBox(const QString& text, int kind);

// Shorthand for an information box (MsgBox kind 1).
int ShowMsg(const QString& text);

// Whether a box asked for here and now would be shown (see above).
bool dialogsCanBeShown();

// Tests drive the real dialogs on the offscreen platform with this set; the thread rule still holds.
void setDialogsShownForTesting(bool shown);

} // namespace nv

// The start-up of the texts: the message table, then the brand texts. Every program with the message
// table runs it once, after the foundation's start-up (which reads the language switches).
#pragma once

namespace nv {

void startLanguage();

} // namespace nv

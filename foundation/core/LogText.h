// How much of a text from outside one log line holds. A statement from a client or a till, the
// database's reason for refusing it, and a peer's words can be megabytes long; written whole, every
// failing call would copy them to the operation log and to stderr. Every log line therefore holds at
// most the first kLogTextLimit characters of such a text, followed by a note of its full length, and
// the program's log cuts any line's message at kLogLineLimit the same way. The operation log and the
// per-peer log cut their texts; the program's log cuts the lines every other path writes.
#pragma once

#include <QString>

namespace nv {

// Characters of a statement, a reason or a peer's text that one log line keeps (4 KiB).
inline constexpr qsizetype kLogTextLimit = 4096;
// Characters of a message that one line of the program's log keeps (16 KiB): a line may hold a
// statement and a reason, each cut already where it was logged through the operation log.
inline constexpr qsizetype kLogLineLimit = 16384;

// `text` when it has at most `limit` characters; else its first `limit` characters (one fewer when
// that would split a surrogate pair) and " ...[cut: N characters in all]".
QString logBounded(const QString& text, qsizetype limit = kLogTextLimit);

} // namespace nv

// The operation log: "Oper_Log.txt" in a folder under the programs' folder (every caller passes
// "Log\"), to which the data workers append each failing statement with the moment it failed.
// An entry is two CR LF ended lines in the programs' code page (GB18030):
//   ---------2026-12-13 07:26:07-----------
//   <the text, its own line breaks kept>
// A failing statement is followed by the database's reason on lines of their own beginning "-- ", so
// an operator sees why it failed and the statement can still be copied and run as it is. A text, a
// statement or a reason longer than kLogTextLimit (LogText.h) is cut there, with its full length.
//
// The file itself is the switch: entries are written only while "Oper_Log.txt" exists in the folder
// (an operator creates it to switch logging on and deletes it to switch it off; nothing here creates
// it). The folder is created when missing. The data workers log while they already handle a failure,
// so logging never throws: a log that exists but cannot be written gives false and a line on stderr.
// Threads and processes log at once without losing or mixing entries: each entry is one write to a
// file opened for appending, under an exclusive flock.
//
// The log is bounded: an entry that would take the file past kOperLogLimit bytes first moves its
// entries to "Oper_Log.txt.1" (replacing the one before) and leaves an empty "Oper_Log.txt" in its
// place. The name never goes missing while it happens (the empty file is renamed over it), so
// rotating never switches logging off, and a writer that waited for the lock on the moved file
// writes to the new one. Rotating by other means (logrotate) is not needed; one that renames the
// file away switches logging off until the file is made again.
#pragma once

#include <QDateTime>
#include <QString>

namespace nv {

// The size at which the log is moved to "Oper_Log.txt.1": the two files hold at most twice this.
inline constexpr qint64 kOperLogLimit = 10 * 1024 * 1024;

// False when nothing was written: logging is off (no log file) or the file could not be written.
bool WriteOperLog(const QString& folder, const QString& text);
// A failing statement and the database's reason for it (each line of `error` after "-- ").
bool writeOperLogStatement(const QString& folder, const QString& statement, const QString& error);
// The text of such an entry.
QString operLogStatementText(const QString& statement, const QString& error);
// Whether logging is on: the folder's "Oper_Log.txt" exists.
bool operLogIsOn(const QString& folder);
// The same with the moment and the size bound given (tests).
bool writeOperLogAt(const QString& folder, const QString& text, const QDateTime& when,
                    qint64 limit = kOperLogLimit);
// The bytes of one entry.
QByteArray operLogEntry(const QString& text, const QDateTime& when);

} // namespace nv

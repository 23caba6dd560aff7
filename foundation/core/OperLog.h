// The operation log: "Oper_Log.txt" in a folder under the programs' folder (every caller passes
// "Log\"), to which the data workers append each failing statement with the moment it failed.
// An entry is two CR LF ended lines in the programs' code page (GB18030):
//   ---------2026-12-13 07:26:07-----------
//   <the text, its own line breaks kept>
// The data workers log while they already handle a failure, so logging never throws: a missing
// folder or log file is created, and a log that cannot be written gives false and a line on stderr.
// Threads and processes log at once without losing or mixing entries: each entry is one write to a
// file opened for appending, under an exclusive flock.
#pragma once

#include <QDateTime>
#include <QString>

namespace nv {

bool WriteOperLog(const QString& folder, const QString& text);
// The same with the moment given (tests).
bool writeOperLogAt(const QString& folder, const QString& text, const QDateTime& when);
// The bytes of one entry.
QByteArray operLogEntry(const QString& text, const QDateTime& when);

} // namespace nv

// The servers the check centre watches, in the order it probes them: back-office, store, general
// data. Each row names the server's pooler class (class id and program identifier, taken from the
// server builds themselves) and its executable.
#pragma once

#include <QList>
#include <QString>

namespace nv::checkserver {

struct CheckedPooler
{
    QString server;     // for log lines: "back-office data exchange server"
    QString clsid;      // the pooler's class id
    QString progid;     // the pooler's program identifier
    QString executable; // "NvsoftMisServer.exe"
};

// The table; `suffix` is put before ".exe" of each executable (see console/ManagedPrograms.h).
QList<CheckedPooler> CheckedPoolers(const QString& suffix = QString());

} // namespace nv::checkserver

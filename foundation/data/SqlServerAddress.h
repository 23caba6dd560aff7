// Where a [DataBase] Server setting points: "host", "host,port" or "host\instance", with "." and
// "(local)" (or nothing) for this machine. The ODBC connection string and the pre-login check read the
// setting through this one parser, so both go to the same place.
#pragma once

#include <QString>

namespace nv {

struct SqlServerAddress
{
    // "127.0.0.1" for this machine.
    QString host;
    // As written after the comma (checked by whoever connects); "1433" when none is given.
    QString port;
    // The named instance after "\", reached through the browser service (UDP 1434); empty when none.
    QString instance;

    static SqlServerAddress parse(const QString& server);
};

} // namespace nv

// Parsing a [DataBase] Server setting; see SqlServerAddress.h.
#include "foundation/data/SqlServerAddress.h"

namespace nv {

// Splits off the port first and then the instance, so "srv\SQLEXPRESS,1500" gives host "srv",
// instance "SQLEXPRESS" and port "1500".
SqlServerAddress SqlServerAddress::parse(const QString& server)
{
    SqlServerAddress address;
    address.host = server.trimmed();
    address.port = QStringLiteral("1433");
    // The port keeps the 1433 set above unless a comma is present.
    if (const qsizetype comma = address.host.indexOf(QLatin1Char(',')); comma >= 0) {
        address.port = address.host.mid(comma + 1).trimmed();
        address.host = address.host.left(comma).trimmed();
    }
    if (const qsizetype slash = address.host.indexOf(QLatin1Char('\\')); slash >= 0) {
        address.instance = address.host.mid(slash + 1);
        address.host = address.host.left(slash);
    }
    // A blank setting, or one such as ",1500" that names only a port, lands here and means this
    // machine.
    if (address.host.isEmpty() || address.host == QLatin1String(".") ||
        address.host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
        address.host = QStringLiteral("127.0.0.1");
    return address;
}

} // namespace nv

// The communication server's settings; see TransSettings.h.
#include "transserver/TransSettings.h"

#include "foundation/core/SettingsFile.h"
#include "transserver/TransServerLog.h"

namespace nv::trans {

int readCallbackTimeout()
{
    const QString text =
        ReadIniString(QString(), QStringLiteral("TransSrv"), QStringLiteral("CallbackTimeout"), QString());
    // A blank value gives the default without a warning. Surrounding spaces are ignored, so " 2000
    // " gives 2000, while "50" gives 5000 and a warning.
    if (text.trimmed().isEmpty())
        return kDefaultCallbackTimeoutMs;
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok);
    if (!ok || ms < 100 || ms > 600000) {
        qCWarning(lcTransServer).noquote().nospace()
            << "NvsoftTransSrv: Sys.ini [TransSrv] CallbackTimeout = \"" << text
            << "\" is not a time of 100 to 600000 ms; " << kDefaultCallbackTimeoutMs << " ms is used";
        return kDefaultCallbackTimeoutMs;
    }
    return ms;
}

QString readPrintPort()
{
    // An absent key gives "PRN".
    return ReadIniString(QString(), QStringLiteral("SharePrint"), QStringLiteral("PrintPort"),
                         QStringLiteral("PRN"));
}

} // namespace nv::trans

// The IP-lookup settings download; see IpConfigDownload.h.
//
// curl ends the FTP session (QUIT) inside each transfer, so the "disconnect in every case" of the
// Windows program needs no step of its own here.
#include "foundation/net/IpConfigDownload.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/InternetClients.h"
#include "foundation/net/NetLog.h"
#include "foundation/net/NvLib.h"

#include <QStringList>

namespace nv {

namespace {

// A key name copied from the downloaded file must stay one key of "Sys.ini".
bool isPlainKeyName(const QString& name)
{
    for (const QChar c : name)
        if (c == QLatin1Char('=') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
            c == QLatin1Char(';') || c.category() == QChar::Other_Control)
            return false;
    return !name.trimmed().isEmpty();
}

} // namespace

bool DownloadIpConfig()
{
    const QString local = appFile(QStringLiteral("Log/FtpTmp.ini"));
    if (!downloadNvLibFile(QStringLiteral("FtpConfig.ini"), local))
        return false;

    const QString ftp = QStringLiteral("FTP");
    const QString sys = appFile(QStringLiteral("Sys.ini"));
    const QString url = ReadIniString(local, ftp, QStringLiteral("GetIpUrl"),
                                      GetHttpWWW() + QStringLiteral("/nvsoft/GetIp.asp"));
    const QString begin = ReadIniString(local, ftp, QStringLiteral("BeginStr"), QStringLiteral("["));
    const QString end = ReadIniString(local, ftp, QStringLiteral("EndStr"), QStringLiteral("]"));
    WriteIniString(sys, ftp, QStringLiteral("GetIpUrl"), url);
    WriteIniString(sys, ftp, QStringLiteral("BeginStr"), begin);
    WriteIniString(sys, ftp, QStringLiteral("EndStr"), end);

    QStringList names;
    SplitToList(ReadIniString(local, ftp, QStringLiteral("IniList"), QString()), names, QStringLiteral(";"));
    for (const QString& name : names) {
        if (!isPlainKeyName(name)) {
            qCWarning(lcNet).noquote().nospace()
                << local << ": [FTP] IniList names \"" << name << "\", which is no plain key name; skipped";
            continue;
        }
        WriteIniString(sys, ftp, name, ReadIniString(local, ftp, name, QString()));
    }
    return true;
}

} // namespace nv

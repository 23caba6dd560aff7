// Start-up settings of the IP server; see IpServerSettings.h.
#include "ipserver/IpServerSettings.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PortSetting.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/NvLib.h"

#include <algorithm>

namespace nv::ip {

IpServerSettings IpServerSettings::Load()
{
    IpServerSettings s;
    const QString file = appFile(QStringLiteral("Sys.ini"));
    const QString ftp = QStringLiteral("FTP");
    auto text = [&](const char* key, const QString& def) {
        return ReadIniString(file, ftp, QString::fromLatin1(key), def);
    };
    auto flag = [&](const char* key, bool def) {
        return ReadIniBool(file, ftp, QString::fromLatin1(key), def);
    };
    s.SmtpHost = text("SmtpHost", nvLibText(QStringLiteral("SmtpHost")));
    // The port rule of every program: a value that is no port stops the start-up, named.
    s.SmtpPort = readPortSetting(IniFile(file), ftp, QStringLiteral("SmtpPort"), 25);
    s.SmtpFromAddress = text("SmtpFromAddress", nvLibText(QStringLiteral("SmtpFromAddress")));
    s.SmtpFromPass = text("SmtpFromPass", nvLibText(QStringLiteral("SmtpFromPass")));
    s.EmailAddr = text("EmailAddr", QString());
    s.IsEmail = flag("IsEmail", false);
    s.LYIP = text("LYIP", QString());
    s.LYUser = text("LYUser", QString());
    const QString pass = text("LYPass", QString());
    s.LYPass = pass.isEmpty() ? QString() : DecodePass(pass);
    s.LYIndexHtml = text("LYIndexHtml", QString());
    if (s.LYIndexHtml.isEmpty())
        s.LYIndexHtml = QStringLiteral("userRpm/StatusRpm.htm");
    s.LYIPFlag = text("LYIPFlag", QString());
    if (s.LYIPFlag.isEmpty())
        s.LYIPFlag = QStringLiteral("wanPara");
    s.NotLY = flag("NotLY", false);
    s.AutoRegIp = flag("AutoRegIp", false);
    if (s.AutoRegIp)
        s.RefTime = ReadIniInteger(file, ftp, QStringLiteral("RefTime"), 5);
    s.IsOnlyLineEmail = flag("IsOnlyLineEmail", false);
    return s;
}

int IpServerSettings::discoveryIntervalMs(int refTime)
{
    // QTimer takes an int of milliseconds: a value beyond about 24 days is cut to that.
    return std::min(refTime < 5 ? 5 : refTime, 35000) * 60000;
}

} // namespace nv::ip

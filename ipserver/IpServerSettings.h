// The settings the IP server reads at start-up ("Sys.ini" section "FTP"), with their defaults.
// The mail account defaults are not built in: they come from "NvLib.ini" (same key names).
#pragma once

#include <QString>

namespace nv::ip {

struct IpServerSettings
{
    QString SmtpHost;
    int SmtpPort = 25;
    QString SmtpFromAddress;
    QString SmtpFromPass;
    QString EmailAddr;
    bool IsEmail = false;
    QString LYIP;
    QString LYUser;
    QString LYPass; // unscrambled
    QString LYIndexHtml = QStringLiteral("userRpm/StatusRpm.htm");
    QString LYIPFlag = QStringLiteral("wanPara");
    bool NotLY = false;
    bool AutoRegIp = false;
    int RefTime = 5;
    bool IsOnlyLineEmail = false;

    // Reads every key above from AppDir + "Sys.ini" (RefTime only with AutoRegIp on).
    static IpServerSettings Load();
    // RefTime in ms: the value in minutes, at least 5; text that is not a number counts as 5.
    static int discoveryIntervalMs(int refTime);
};

} // namespace nv::ip

// The maker's account values from "NvLib.ini"; see NvLib.h.
#include "foundation/net/NvLib.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"

namespace nv {

namespace {

const QString Section = QStringLiteral("NvLib");

bool isScrambled(const QString& key)
{
    return key.compare(QLatin1String("HttpPassword"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("SmtpFromPass"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString NvLibFileName()
{
    return appFile(QStringLiteral("NvLib.ini"));
}

QString NvLibText(const QString& key)
{
    // IniFile never creates the file: the program only reads it.
    const QString value = IniFile(NvLibFileName()).readString(Section, key, QString());
    return isScrambled(key) && !value.isEmpty() ? DecodePass(value) : value;
}

QString RequireNvLibText(const QString& key)
{
    const QString value = NvLibText(key);
    if (value.isEmpty())
        throw NvLibError(
            QStringLiteral("%1: [%2] %3 is not set").arg(NvLibFileName(), Section, key).toStdString());
    return value;
}

QString GetHttpHost()
{
    return NvLibText(QStringLiteral("HttpHost"));
}

QString GetHttpUserName()
{
    return NvLibText(QStringLiteral("HttpUserName"));
}

QString GetHttpPassword()
{
    return NvLibText(QStringLiteral("HttpPassword"));
}

QString GetHttpBoot()
{
    return NvLibText(QStringLiteral("HttpBoot"));
}

QString GetHttpWWW()
{
    return NvLibText(QStringLiteral("HttpWWW"));
}

QStringList IpPublishHosts()
{
    QStringList hosts;
    for (int i = 1; i <= 3; ++i)
        hosts << NvLibText(QStringLiteral("IpPublishHost%1").arg(i));
    return hosts;
}

} // namespace nv

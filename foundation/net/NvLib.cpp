// The maker's account values from "NvLib.ini"; see NvLib.h.
#include "foundation/net/NvLib.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/PassScramble.h"

namespace nv {

namespace {

const QString Section = QStringLiteral("NvLib");

// Only these two keys hold scrambled text; the match ignores case, so a key written "httppassword"
// is unscrambled too.
bool isScrambled(const QString& key)
{
    return key.compare(QLatin1String("HttpPassword"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("SmtpFromPass"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString nvLibFileName()
{
    return appFile(QStringLiteral("NvLib.ini"));
}

QString nvLibText(const QString& key)
{
    // IniFile never creates the file: the program only reads it.
    const QString value = IniFile(nvLibFileName()).readString(Section, key, QString());
    // An empty value is returned as is, so a missing scrambled key gives an empty text without
    // reaching DecodePass.
    return isScrambled(key) && !value.isEmpty() ? DecodePass(value) : value;
}

QString requireNvLibText(const QString& key)
{
    const QString value = nvLibText(key);
    // Empty covers both a missing file and a missing key; the message reads like
    // "<folder>/NvLib.ini: [NvLib] HttpHost is not set".
    if (value.isEmpty())
        throw NvLibError(
            QStringLiteral("%1: [%2] %3 is not set").arg(nvLibFileName(), Section, key).toStdString());
    return value;
}

QString GetHttpHost()
{
    return nvLibText(QStringLiteral("HttpHost"));
}

QString GetHttpUserName()
{
    return nvLibText(QStringLiteral("HttpUserName"));
}

QString GetHttpPassword()
{
    return nvLibText(QStringLiteral("HttpPassword"));
}

QString GetHttpBoot()
{
    return nvLibText(QStringLiteral("HttpBoot"));
}

QString GetHttpWWW()
{
    return nvLibText(QStringLiteral("HttpWWW"));
}

QStringList IpPublishHosts()
{
    QStringList hosts;
    // Always three entries in the order 1, 2, 3, an unset key giving an empty one, so index i-1 is
    // host i.
    for (int i = 1; i <= 3; ++i)
        hosts << nvLibText(QStringLiteral("IpPublishHost%1").arg(i));
    return hosts;
}

} // namespace nv

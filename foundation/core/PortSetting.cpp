// Ports in settings files; see PortSetting.h.
#include "foundation/core/PortSetting.h"

#include "foundation/core/IniFile.h"
#include "foundation/core/SettingsError.h"

namespace nv {

std::optional<quint16> parsePort(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Digits only: toUInt alone would take a sign or blanks inside.
    if (trimmed.isEmpty() || trimmed.size() > 5)
        return std::nullopt;
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // At most five digits, so toUInt cannot overflow; "00080" passes and gives 80, while "99999"
    // is caught by the range test below.
    const uint value = trimmed.toUInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

quint16 readPortSetting(const IniFile& ini, const QString& section, const QString& key, quint16 defaultPort)
{
    const QString text = ini.readString(section, key, QString());
    // A value of only blanks counts as missing and gives the default; parsePort would refuse it,
    // so this check must come first.
    if (text.trimmed().isEmpty())
        return defaultPort;
    if (const std::optional<quint16> port = parsePort(text))
        return *port;
    // The error carries the text as read from the file, blanks included.
    throw SettingsError(ini.fileName(), section, key, text, portRuleText());
}

QString portRuleText()
{
    return QStringLiteral("is not a port (a whole number from 1 to 65535)");
}

} // namespace nv

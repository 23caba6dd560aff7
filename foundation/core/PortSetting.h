// The one rule for a port kept in a settings file, the same in every program: a missing or empty key
// means the program's default; a whole decimal number from 1 to 65535 is the port; anything else
// ("8990o", "0", "70000", "$37E") stops the program that reads it, with a SettingsError naming the
// file, section, key and value. Quietly taking the default instead would leave one program on 899
// while another refuses, and the operator looking for the fault in the wrong place.
#pragma once

#include <QString>

#include <optional>

namespace nv {

class IniFile;

// The port `text` names by the rule above (blanks around it allowed), or nothing.
std::optional<quint16> parsePort(const QString& text);

// The port stored under `section`/`key` of `ini`, `defaultPort` when the key is missing or empty.
// Throws SettingsError for any other value.
quint16 readPortSetting(const IniFile& ini, const QString& section, const QString& key, quint16 defaultPort);

// What the SettingsError of a bad port says after the value.
QString portRuleText();

} // namespace nv

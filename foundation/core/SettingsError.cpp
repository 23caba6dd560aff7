// Settings values a program cannot use; see SettingsError.h.
#include "foundation/core/SettingsError.h"

namespace nv {

SettingsError::SettingsError(const QString& fileName, const QString& section, const QString& key,
                             const QString& value, const QString& reason)
    : Error(QStringLiteral("%1 [%2] %3 \"%4\" %5").arg(fileName, section, key, value, reason)),
      m_fileName(fileName), m_section(section), m_key(key)
{
}

} // namespace nv

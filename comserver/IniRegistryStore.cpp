// Class registry in "Registry.ini"; see IniRegistryStore.h.
#include "comserver/IniRegistryStore.h"

#include "comserver/ComLog.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/FileError.h"

namespace nv::com {

// Delegates with the "Registry.ini" path that nv::appFile gives for the programs' folder.
IniRegistryStore::IniRegistryStore() : IniRegistryStore(nv::appFile(FileName)) {}

IniRegistryStore::IniRegistryStore(const QString& path) : m_ini(path) {}

// Plain concatenation, e.g. "CLSID\{...}" becomes "HKEY_CLASSES_ROOT\CLSID\{...}". The key is not
// normalised here.
QString IniRegistryStore::section(const QString& key)
{
    return Root + key;
}

void IniRegistryStore::setValue(const QString& key, const QString& name, const QString& data)
{
    // A failed write is rethrown as RegistrationError naming the file, section and value, whereas
    // failed deletes below are only logged.
    try {
        m_ini.writeString(section(key), name, data);
    } catch (const std::exception& e) {
        throw RegistrationError(QStringLiteral("%1 [%2] %3: %4")
                                    .arg(m_ini.fileName(), section(key), name, QString::fromUtf8(e.what())));
    }
}

// Writes the default value only when the section is missing, so an existing key's default value is
// kept.
void IniRegistryStore::createKey(const QString& key)
{
    // An ini section needs a line to exist; an empty default value stands for "key only".
    if (!keyExists(key))
        setValue(key, DefaultValue, QString());
}

QString IniRegistryStore::value(const QString& key, const QString& name, const QString& defaultData) const
{
    return m_ini.readString(section(key), name, defaultData);
}

bool IniRegistryStore::valueExists(const QString& key, const QString& name) const
{
    return m_ini.valueExists(section(key), name);
}

bool IniRegistryStore::keyExists(const QString& key) const
{
    return m_ini.sectionExists(section(key));
}

void IniRegistryStore::deleteValue(const QString& key, const QString& name)
{
    // A failure is logged and swallowed, so an unregistration that calls this goes on with its
    // other steps.
    try {
        m_ini.deleteKey(section(key), name);
    } catch (const std::exception& e) {
        qCWarning(lcCom).noquote() << QStringLiteral("cannot delete %1 from [%2] in %3: %4")
                                          .arg(name, section(key), m_ini.fileName(),
                                               QString::fromUtf8(e.what()));
    }
}

// Removes the key's section and every section below it, matched without regard to case. The
// trailing backslash in `below` keeps "CLSID\{A}" from also taking a sibling "CLSID\{A}X".
void IniRegistryStore::deleteKey(const QString& key)
{
    const QString own = section(key);
    const QString below = own + QLatin1Char('\\');
    try {
        for (const QString& name : m_ini.sectionNames()) {
            if (name.compare(own, Qt::CaseInsensitive) == 0 || name.startsWith(below, Qt::CaseInsensitive))
                m_ini.eraseSection(name);
        }
    } catch (const std::exception& e) {
        // Sections erased before the failure stay erased; the rest remain.
        qCWarning(lcCom).noquote() << QStringLiteral("cannot delete [%1] from %2: %3")
                                          .arg(own, m_ini.fileName(), QString::fromUtf8(e.what()));
    }
}

} // namespace nv::com

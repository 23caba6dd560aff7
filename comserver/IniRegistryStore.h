// The class registry kept in "Registry.ini" in the programs' folder: one section per key, named by
// its full path ("[HKEY_CLASSES_ROOT\CLSID\{...}]"), "@" for the default value. Written through
// nv::IniFile, so several server processes can register at once without losing each other's entries.
#pragma once

#include "comserver/RegistryStore.h"

#include "foundation/core/IniFile.h"

namespace nv::com {

class IniRegistryStore : public RegistryStore
{
public:
    static inline const QString Root = QStringLiteral("HKEY_CLASSES_ROOT\\");
    static inline const QString FileName = QStringLiteral("Registry.ini");

    // The store in AppDir's "Registry.ini".
    IniRegistryStore();
    explicit IniRegistryStore(const QString& path);

    void setValue(const QString& key, const QString& name, const QString& data) override;
    void createKey(const QString& key) override;
    QString value(const QString& key, const QString& name,
                  const QString& defaultData = QString()) const override;
    bool valueExists(const QString& key, const QString& name) const override;
    bool keyExists(const QString& key) const override;
    void deleteValue(const QString& key, const QString& name) override;
    void deleteKey(const QString& key) override;

    QString path() const { return m_ini.fileName(); }
    QString location() const override { return path(); }
    // The section of a key given relative to HKEY_CLASSES_ROOT.
    static QString section(const QString& key);

private:
    IniFile m_ini;
};

} // namespace nv::com

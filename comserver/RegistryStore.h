// The class registry the servers write and the relay reads: keys by path under HKEY_CLASSES_ROOT
// ("CLSID\{...}\LocalServer32"), each with named string values, "@" naming a key's default value.
// An interface, so the registration rules can be tested against a store whose writes fail.
#pragma once

#include "foundation/core/Error.h"

#include <QString>

namespace nv::com {

// A registry key or value that could not be created or set. Its text is the system's.
class RegistrationError : public Error
{
public:
    RegistrationError();
    explicit RegistrationError(const QString& detail);
    const QString& detail() const { return m_detail; }

private:
    QString m_detail;
};

class RegistryStore
{
public:
    static inline const QString DefaultValue = QStringLiteral("@");

    virtual ~RegistryStore() = default;

    // Throws RegistrationError when the value cannot be set.
    virtual void setValue(const QString& key, const QString& name, const QString& data) = 0;
    // Creates a key that carries no value of its own.
    virtual void createKey(const QString& key) = 0;
    virtual QString value(const QString& key, const QString& name,
                          const QString& defaultData = QString()) const = 0;
    virtual bool valueExists(const QString& key, const QString& name) const = 0;
    virtual bool keyExists(const QString& key) const = 0;
    // Deleting never fails: what does not exist or cannot be deleted is left alone.
    virtual void deleteValue(const QString& key, const QString& name) = 0;
    // Deletes the key with every key below it.
    virtual void deleteKey(const QString& key) = 0;
    // The file the store keeps its keys in, which tells programs' folders apart; empty for a store
    // that has none.
    virtual QString location() const { return QString(); }
};

} // namespace nv::com

// What a server program says about one class it serves: identities, how it is registered, and how
// its objects are made. A server program builds one ClassFactory per class and hands it to
// TComServer (registration and serving) or straight to an ObjectServer (serving only).
//
//     auto factory = std::make_shared<nv::com::ClassFactory>(nv::com::ClassInfo{
//         .clsid = "{210EDEC3-E832-43A3-8BEC-9CC135096529}",
//         .className = "NvSoftRdmData",
//         .description = "NvSoftRdmData Object",
//         .applicationServer = true, .socketTransport = true, .webTransport = true,
//         .create = [] { return std::make_shared<MyModule>(); }});
#pragma once

#include "comserver/DispatchObject.h"

#include <QString>

#include <functional>
#include <memory>

namespace nv::com {

class RegistryStore;

enum class Instancing
{
    Internal,
    SingleInstance,
    MultiInstance
};
enum class ThreadingModel
{
    Single,
    Apartment,
    Free,
    Both,
    Neutral
};

struct ClassInfo
{
    QString clsid;       // registry form with braces, e.g. "{210EDEC3-E832-43A3-8BEC-9CC135096529}"
    QString className;   // the coclass name; the program identifier is prefix + "." + className
    QString progId;      // set only to override that rule
    QString description; // the class key's default value, e.g. "NvSoftRdmData Object"
    Instancing instancing = Instancing::MultiInstance;
    ThreadingModel threading = ThreadingModel::Apartment;
    bool describedByTypeLibrary = true; // writes Version and TypeLib under the class key
    bool applicationServer = false;     // application-server category and AppID entries
    bool socketTransport = false;       // "Sockets" = "1": creatable through NvSocket
    bool webTransport = false;          // "Web" = "1"
    std::function<std::shared_ptr<DispatchObject>()> create;
    // The class's own registration step, run after the common entries (registering = true) or before
    // they are removed (false).
    std::function<void(RegistryStore& registry, bool registering)> registerExtra;
};

class ClassFactory
{
public:
    explicit ClassFactory(ClassInfo info);

    const ClassInfo& info() const { return m_info; }
    // The class id in registry form: braces, upper case.
    const QString& clsid() const { return m_clsid; }
    // The program identifier: the explicit one, else prefix + "." + class name (prefix set by TComServer).
    QString progId() const;
    void setProgIdPrefix(const QString& prefix);

    // A new object; throws what the class's constructor throws.
    std::shared_ptr<DispatchObject> createObject() const;

    // "{a-b}", "a-b", "{A-B}" all give "{A-B}".
    static QString normalizeClsid(const QString& clsid);

private:
    ClassInfo m_info;
    QString m_clsid;
    QString m_prefix;
};

} // namespace nv::com

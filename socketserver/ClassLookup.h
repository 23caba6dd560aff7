// Which server process serves a class, and whether the relay may create it: the class key in AppDir's
// "Registry.ini" must hold "Sockets" = "1" and an "Endpoint" that its server recorded. The registry
// is read afresh for every request, so servers that start or stop later are seen. Endpoints are
// accepted only on the loopback interface: the relay never becomes a way into other hosts, whatever
// the file says.
#pragma once

#include "comserver/ComError.h"
#include "comserver/RegistryStore.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace nv::relay {

struct Admission
{
    nv::com::HRESULT hresult = nv::com::S_OK;
    QString description; // why not, when hresult is a failure
    QString clsid;
    QString host;
    std::uint16_t port = 0;
};

class ClassLookup
{
public:
    // `registry` defaults to "Registry.ini" in AppDir.
    explicit ClassLookup(std::shared_ptr<nv::com::RegistryStore> registry = nullptr);

    // The class by its id, or by its program identifier when the id is empty.
    Admission find(const QString& clsid, const QString& progid) const;

private:
    std::shared_ptr<nv::com::RegistryStore> m_registry;
};

} // namespace nv::relay

// Which server process serves a class, and whether a socket client may create it: the class key in
// AppDir's "Registry.ini" must hold "Sockets" = "1" and an "Endpoint" that its server recorded. The
// registry is read afresh for every request, so servers that start or stop later are seen. Endpoints
// are accepted only on the loopback interface: the relay never becomes a way into other hosts, whatever
// the file says. NvSocket asks it for every Create it admits, and so does a server for every further
// Create on a connection NvSocket handed over to it: both must answer alike.
#pragma once

#include "comserver/ComError.h"
#include "comserver/RegistryStore.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace nv::com {

struct Admission
{
    HRESULT hresult = S_OK;
    QString description; // why not, when hresult is a failure
    QString clsid;
    QString host;
    std::uint16_t port = 0;
    QString handOffPath; // "Handoff": the server's local socket for taking clients over; may be empty
};

class ClassLookup
{
public:
    // `registry` defaults to "Registry.ini" in AppDir.
    explicit ClassLookup(std::shared_ptr<RegistryStore> registry = nullptr);

    // The class by its id, or by its program identifier when the id is empty.
    Admission find(const QString& clsid, const QString& progid) const;
    // The registry's file, with links resolved, so that two lookups of one programs' folder give the
    // same text; empty when the registry is kept in no file.
    QString registryLocation() const;

private:
    std::shared_ptr<RegistryStore> m_registry;
};

} // namespace nv::com

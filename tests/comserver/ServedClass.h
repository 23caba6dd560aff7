// A test class served by an object server of its own on 127.0.0.1 and entered in a programs' folder's
// Registry.ini the way NvSocket looks it up: its endpoint, its hand-off socket, and Sockets = 1 when
// socket clients may create it. Made in a test that already has its programs' folder (TempAppDir); a
// test of two programs' folders serves the other folder's class under that folder's registry.
#pragma once

#include "comserver/ObjectServer.h"
#include "comserver/RegistryStore.h"

#include <QString>

#include <atomic>
#include <memory>

namespace nv::test {

class ServedClass
{
public:
    // Serves TestObject as `className` under `clsid`; a failure to listen fails the test. With a
    // `registry`, the class is entered there and the server is that registry's (another programs'
    // folder's); without, AppDir's "Registry.ini".
    ServedClass(const QString& clsid, const QString& className, bool sockets = true,
                std::shared_ptr<com::RegistryStore> registry = nullptr);

    com::ObjectServer& server() { return m_server; }
    bool listening() const { return m_listening; }
    // The objects the server has made for its peers so far.
    int objectsCreated() const { return m_objectsCreated; }

private:
    std::atomic<int> m_objectsCreated{0};
    com::ObjectServer m_server;
    bool m_listening = false;
};

} // namespace nv::test

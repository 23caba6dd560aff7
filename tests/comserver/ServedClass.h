// A test class served by an object server of its own on 127.0.0.1 and entered in the programs'
// folder's Registry.ini the way NvSocket looks it up: its endpoint, its hand-off socket, and Sockets = 1
// when socket clients may create it. Made in a test that already has its programs' folder (TempAppDir).
#pragma once

#include "comserver/ObjectServer.h"

#include <QString>

namespace nv::test {

class ServedClass
{
public:
    // Serves TestObject as `className` under `clsid`; a failure to listen fails the test.
    ServedClass(const QString& clsid, const QString& className, bool sockets = true);

    com::ObjectServer& server() { return m_server; }
    bool listening() const { return m_listening; }

private:
    com::ObjectServer m_server;
    bool m_listening = false;
};

} // namespace nv::test

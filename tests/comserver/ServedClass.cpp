// A test class behind an object server of its own; see ServedClass.h.
#include "tests/comserver/ServedClass.h"

#include "comserver/IniRegistryStore.h"
#include "tests/comserver/TestClasses.h"

#include <gtest/gtest.h>

namespace nv::test {

ServedClass::ServedClass(const QString& clsid, const QString& className, bool sockets)
{
    m_server.addClass(std::make_shared<com::ClassFactory>(TestClassInfo(clsid, className, sockets)));
    QString error;
    com::ObjectServer::Options options;
    options.handOff = true;
    m_listening = m_server.listen(options, &error);
    if (!m_listening) {
        ADD_FAILURE() << "cannot serve " << className.toStdString() << ": " << error.toStdString();
        return;
    }
    com::IniRegistryStore registry;
    registry.setValue(QStringLiteral("CLSID\\") + clsid, QStringLiteral("Sockets"),
                      sockets ? QStringLiteral("1") : QStringLiteral("0"));
    registry.setValue(QStringLiteral("CLSID\\") + clsid, QStringLiteral("Handoff"), m_server.handOffPath());
    registry.setValue(QStringLiteral("CLSID\\") + clsid, QStringLiteral("Endpoint"), m_server.endpoint());
}

} // namespace nv::test

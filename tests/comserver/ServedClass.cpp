// A test class behind an object server of its own; see ServedClass.h.
#include "tests/comserver/ServedClass.h"

#include "comserver/IniRegistryStore.h"
#include "tests/comserver/TestClasses.h"

#include <gtest/gtest.h>

namespace nv::test {

ServedClass::ServedClass(const QString& clsid, const QString& className, bool sockets,
                         std::shared_ptr<com::RegistryStore> registry)
{
    m_server.addClass(std::make_shared<com::ClassFactory>(TestClassInfo(clsid, className, sockets)));
    // Only creations are counted and releases are ignored, so objectsCreated() never goes down.
    // The counter is atomic because the test thread reads it while the server updates it.
    m_server.setObjectCountHook([this](bool created) {
        if (created)
            ++m_objectsCreated;
    });
    // Without a registry, the entries go to a default-constructed IniRegistryStore, and the server
    // keeps its own class lookup.
    if (registry)
        m_server.setClassLookup(com::ClassLookup(registry));
    else
        registry = std::make_shared<com::IniRegistryStore>();
    QString error;
    com::ObjectServer::Options options;
    options.handOff = true;
    m_listening = m_server.listen(options, &error);
    // Nothing is written to the registry when listening fails, so no endpoint is recorded for a
    // server that is not there.
    if (!m_listening) {
        ADD_FAILURE() << "cannot serve " << className.toStdString() << ": " << error.toStdString();
        return;
    }
    const QString key = QStringLiteral("CLSID\\") + clsid;
    registry->setValue(key, QStringLiteral("Sockets"), sockets ? QStringLiteral("1") : QStringLiteral("0"));
    registry->setValue(key, QStringLiteral("Handoff"), m_server.handOffPath());
    registry->setValue(key, QStringLiteral("Endpoint"), m_server.endpoint());
}

} // namespace nv::test

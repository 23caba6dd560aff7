// Admission of classes by their registry entries; see ClassLookup.h.
#include "comserver/ClassLookup.h"

#include "comserver/ClassFactory.h"
#include "comserver/IniRegistryStore.h"

#include <QFileInfo>
#include <QHostAddress>

namespace nv::com {

// A null registry is allowed; each call then makes its own IniRegistryStore.
ClassLookup::ClassLookup(std::shared_ptr<RegistryStore> registry) : m_registry(std::move(registry)) {}

QString ClassLookup::registryLocation() const
{
    // With no store given, a new IniRegistryStore is made only to ask for its location.
    const QString path = (m_registry ? m_registry : std::make_shared<IniRegistryStore>())->location();
    if (path.isEmpty())
        return path;
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    // canonicalFilePath() is empty when the file does not exist, so the absolute path stands in.
    return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
}

Admission ClassLookup::find(const QString& clsid, const QString& progid) const
{
    // Without a given store, a new one is made on every call rather than kept in the object.
    std::shared_ptr<RegistryStore> registry = m_registry ? m_registry : std::make_shared<IniRegistryStore>();
    Admission a;
    a.clsid = ClassFactory::normalizeClsid(clsid);
    // An empty class id is taken from the default value of the program identifier's Clsid key:
    // progid " Nv.Data " reads "Nv.Data\Clsid".
    if (a.clsid.isEmpty()) {
        a.clsid = ClassFactory::normalizeClsid(
            registry->value(progid.trimmed() + QStringLiteral("\\Clsid"), RegistryStore::DefaultValue));
        if (a.clsid.isEmpty()) {
            a.hresult = REGDB_E_CLASSNOTREG;
            a.description = QStringLiteral("Class not registered: program identifier \"%1\"").arg(progid);
            return a;
        }
    }
    // The checks run in a fixed order: registered, Sockets, usable endpoint, loopback. The first
    // one that fails decides the code.
    const QString key = QStringLiteral("CLSID\\") + a.clsid;
    if (!registry->keyExists(key)) {
        a.hresult = REGDB_E_CLASSNOTREG;
        a.description = QStringLiteral("Class not registered: %1").arg(a.clsid);
        return a;
    }
    if (registry->value(key, QStringLiteral("Sockets")).trimmed() != QLatin1String("1")) {
        a.hresult = E_ACCESSDENIED;
        a.description = QStringLiteral("Class %1 is not enabled for socket connections").arg(a.clsid);
        return a;
    }
    const QString endpoint = registry->value(key, QStringLiteral("Endpoint")).trimmed();
    // Splitting at the last colon keeps IPv6 working: "[::1]:5000" gives host "::1" and port 5000.
    // With no colon, or one at the start such as ":5000", the port stays 0 and the endpoint is
    // rejected.
    const int colon = endpoint.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? endpoint.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? endpoint.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // QHostAddress parses only literal addresses, so a host name such as "localhost" yields a null
    // address and fails the check below.
    const QHostAddress address(host);
    if (!portOk || port == 0 || port > 65535 || address.isNull()) {
        a.hresult = CO_E_SERVER_EXEC_FAILURE;
        a.description =
            endpoint.isEmpty()
                ? QStringLiteral("Class %1 has no running server").arg(a.clsid)
                : QStringLiteral("Class %1 has an unusable endpoint \"%2\"").arg(a.clsid, endpoint);
        return a;
    }
    if (!address.isLoopback()) {
        a.hresult = E_ACCESSDENIED;
        a.description = QStringLiteral("Class %1: endpoint %2 is not on this machine").arg(a.clsid, endpoint);
        return a;
    }
    a.host = host;
    a.port = static_cast<std::uint16_t>(port);
    // A missing Handoff value leaves the path empty; it does not stop admission.
    a.handOffPath = registry->value(key, QStringLiteral("Handoff")).trimmed();
    return a;
}

} // namespace nv::com

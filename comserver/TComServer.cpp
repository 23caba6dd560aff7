// The process-wide server object: start mode, registration, serving; see TComServer.h.
#include "comserver/TComServer.h"

#include "comserver/ComLog.h"
#include "comserver/IniRegistryStore.h"
#include "foundation/core/AppDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdlib>

namespace nv::com {

namespace {

// The value name under which a key's default value is written and read.
const QString kDefault = RegistryStore::DefaultValue;

QString classKey(const QString& clsid)
{
    // For a class id C this gives "CLSID\C", the key that every class entry goes under.
    return QStringLiteral("CLSID\\") + clsid;
}

} // namespace

TComServer::TComServer(const QStringList& arguments, std::shared_ptr<RegistryStore> registry)
    : m_arguments(arguments), m_registry(std::move(registry))
{
    // The order of the checks decides between switches: "-regserver /embedding" gives
    // StartAutomation, and no matching switch leaves StartStandalone.
    if (HasComSwitch(QStringLiteral("AUTOMATION")) || HasComSwitch(QStringLiteral("EMBEDDING")))
        m_startMode = StartAutomation;
    else if (HasComSwitch(QStringLiteral("REGSERVER")))
        m_startMode = StartRegister;
    else if (HasComSwitch(QStringLiteral("UNREGSERVER")))
        m_startMode = StartUnregister;
    // Default handlers, each replaceable by a setter; the quit is queued so that it runs from the
    // event loop rather than inside the release that triggered it.
    m_exit = [](int code) { std::exit(code); };
    m_report = [](const QString& text) { qCCritical(lcCom).noquote() << text; };
    m_quit = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    // Every object creation and release the ObjectServer reports goes through this count, and the
    // last release can end the program.
    m_objectServer.setObjectCountHook([this](bool created) { AdjustObjectCount(created); });
}

TComServer::~TComServer()
{
    shutdown();
}

bool TComServer::HasComSwitch(const QStringList& arguments, const QString& name)
{
    // Index 0 is argv[0] and is skipped; "/RegServer" matches "REGSERVER", while "--regserver"
    // does not, because mid(1) leaves "-regserver".
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.size() < 2 || (argument[0] != QLatin1Char('-') && argument[0] != QLatin1Char('/')))
            continue;
        if (argument.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void TComServer::setTypeLibrary(const TypeLibraryInfo& library)
{
    m_typeLibrary = library;
    // The library id is stored in its normalized form, so the keys written and the keys deleted
    // agree.
    m_typeLibrary.libId = ClassFactory::normalizeClsid(library.libId);
    m_hasTypeLibrary = true;
}

void TComServer::addFactory(std::shared_ptr<ClassFactory> factory)
{
    // The factory goes both to m_factories, which registration walks, and to the ObjectServer,
    // which serves it; the copy is pushed before the move.
    m_factories.push_back(factory);
    m_objectServer.addClass(std::move(factory));
    AdjustFactoryCount(true);
}

RegistryStore& TComServer::registry()
{
    // The default store is created on first use, so a store passed to the constructor is never
    // replaced.
    if (!m_registry)
        m_registry = std::make_shared<IniRegistryStore>();
    return *m_registry;
}

QString TComServer::GetServerPath() const
{
    if (!m_serverPath.isEmpty())
        return m_serverPath;
    // /proc/self/exe resolves to the running executable; when it cannot be read, the application's
    // own path is used.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe;
}

QString TComServer::GetProgIdPrefix() const
{
    // Precedence: the server name, then the type library's name, then the executable's base name
    // ("/opt/x/DataServer" gives "DataServer").
    if (!m_serverName.isEmpty())
        return m_serverName;
    if (m_hasTypeLibrary && !m_typeLibrary.name.isEmpty())
        return m_typeLibrary.name;
    return QFileInfo(GetServerPath()).completeBaseName();
}

void TComServer::registerTypeLibrary()
{
    // With library id L and version 1.0, this is "TypeLib\L\1.0".
    const QString key = QStringLiteral("TypeLib\\%1\\%2.%3")
                            .arg(m_typeLibrary.libId)
                            .arg(m_typeLibrary.majorVersion)
                            .arg(m_typeLibrary.minorVersion);
    RegistryStore& reg = registry();
    reg.setValue(key, kDefault, m_typeLibrary.helpString);
    reg.setValue(key + QStringLiteral("\\0\\win32"), kDefault, GetServerPath());
    reg.setValue(key + QStringLiteral("\\FLAGS"), kDefault, QStringLiteral("0"));
    reg.setValue(key + QStringLiteral("\\HELPDIR"), kDefault, nv::AppDir());
}

void TComServer::unregisterTypeLibrary()
{
    registry().deleteKey(QStringLiteral("TypeLib\\%1\\%2.%3")
                             .arg(m_typeLibrary.libId)
                             .arg(m_typeLibrary.majorVersion)
                             .arg(m_typeLibrary.minorVersion));
}

void TComServer::registerClass(ClassFactory& factory)
{
    RegistryStore& reg = registry();
    const ClassInfo& info = factory.info();
    const QString key = classKey(factory.clsid());
    const QString progId = factory.progId();
    // Each write may throw RegistrationError, which leaves the entries after it unwritten.
    reg.setValue(key, kDefault, info.description);
    reg.setValue(key + QLatin1Char('\\') + GetServerKeyName(), kDefault, GetServerPath());
    if (!progId.isEmpty()) {
        reg.setValue(progId, kDefault, info.description);
        reg.setValue(progId + QStringLiteral("\\Clsid"), kDefault, factory.clsid());
        reg.setValue(key + QStringLiteral("\\ProgID"), kDefault, progId);
    }
    if (m_hasTypeLibrary && info.describedByTypeLibrary) {
        reg.setValue(key + QStringLiteral("\\Version"), kDefault,
                     QStringLiteral("%1.%2").arg(m_typeLibrary.majorVersion).arg(m_typeLibrary.minorVersion));
        reg.setValue(key + QStringLiteral("\\TypeLib"), kDefault, m_typeLibrary.libId);
    }
    if (info.applicationServer) {
        reg.createKey(key + QStringLiteral("\\Implemented Categories\\") + AppServerCategory);
        reg.setValue(QStringLiteral("Component Categories\\") + AppServerCategory, QStringLiteral("409"),
                     QStringLiteral("Borland DataSnap Application Servers"));
        // The AppID's default value copies the class key's default just written above, i.e. the
        // description.
        reg.setValue(QStringLiteral("AppID\\") + factory.clsid(), kDefault, reg.value(key, kDefault));
        reg.setValue(key, QStringLiteral("AppID"), factory.clsid());
    }
    if (info.socketTransport)
        reg.setValue(key, QStringLiteral("Sockets"), QStringLiteral("1"));
    if (info.webTransport)
        reg.setValue(key, QStringLiteral("Web"), QStringLiteral("1"));
    // Extra entries are written last, and in unregisterClass they are removed first.
    if (info.registerExtra)
        info.registerExtra(reg, true);
}

void TComServer::unregisterClass(ClassFactory& factory)
{
    RegistryStore& reg = registry();
    const ClassInfo& info = factory.info();
    const QString key = classKey(factory.clsid());
    if (info.registerExtra)
        info.registerExtra(reg, false);
    // Removal runs in the reverse order of registration, and the class key itself goes last.
    reg.deleteValue(key, QStringLiteral("Sockets"));
    reg.deleteValue(key, QStringLiteral("Web"));
    if (info.applicationServer) {
        reg.deleteKey(key + QStringLiteral("\\Implemented Categories\\") + AppServerCategory);
        reg.deleteKey(QStringLiteral("AppID\\") + factory.clsid());
        reg.deleteValue(key, QStringLiteral("AppID"));
    }
    const QString progId = factory.progId();
    if (!progId.isEmpty())
        reg.deleteKey(progId);
    reg.deleteKey(key);
}

void TComServer::UpdateServerRegistration(bool Register)
{
    // The prefix is applied before either direction, so that unregistering removes the same
    // ProgIDs that registering wrote.
    for (const auto& factory : m_factories)
        factory->setProgIdPrefix(GetProgIdPrefix());
    if (m_hasTypeLibrary) {
        if (Register)
            registerTypeLibrary();
        else
            unregisterTypeLibrary();
    }
    m_register = Register;
    for (const auto& factory : m_factories) {
        // Internal classes are neither registered nor, in serveClasses, served.
        if (factory->info().instancing == Instancing::Internal)
            continue;
        if (Register)
            registerClass(*factory);
        else
            unregisterClass(*factory);
    }
}

void TComServer::abortStart(const QString& text)
{
    m_report(text);
    m_exit(1);
}

void TComServer::StartServer()
{
    try {
        // Every mode except UNREGSERVER registers, standalone and automation starts included.
        UpdateServerRegistration(m_startMode != StartUnregister);
    } catch (const RegistrationError& e) {
        // A failed registry write is fatal only in a REGSERVER run; any other mode logs it and
        // goes on.
        if (m_startMode == StartRegister) {
            abortStart(QString::fromUtf8(e.what()));
            return;
        }
        // The rest of the pass is skipped; the server runs with what was written.
        qCWarning(lcCom).noquote()
            << QStringLiteral("%1 (%2); the registration was not completed").arg(e.message(), e.detail());
    } catch (const std::exception& e) {
        // Any other exception aborts the start in every mode.
        abortStart(QString::fromUtf8(e.what()));
        return;
    }
    if (m_startMode == StartRegister || m_startMode == StartUnregister) {
        // The return matters when an injected exit handler does not end the process.
        m_exit(0);
        return;
    }
    try {
        serveClasses();
    } catch (const std::exception& e) {
        abortStart(QString::fromUtf8(e.what()));
    }
}

void TComServer::serveClasses()
{
    bool anyServed = false;
    // When every class is Internal, nothing listens and no endpoint is recorded.
    for (const auto& factory : m_factories)
        anyServed = anyServed || factory->info().instancing != Instancing::Internal;
    if (!anyServed)
        return;
    QString error;
    ObjectServer::Options options = m_serverOptions;
    // Clients of NvSocket are handed over to this process when a class is open to them.
    for (const auto& factory : m_factories)
        options.handOff = options.handOff || factory->info().socketTransport;
    // This ensures m_registry exists before ClassLookup takes the pointer; otherwise a lazily
    // created store would not reach the lookup.
    registry();
    m_objectServer.setClassLookup(ClassLookup(m_registry));
    // The error is rethrown so that StartServer aborts the start with its text.
    if (!m_objectServer.listen(options, &error))
        throw std::runtime_error(error.toStdString());
    // Set before endpoint() is read, because endpoint() is empty until serving.
    m_serving = true;
    // Every class becomes reachable at once: the endpoint is known to nobody until it is recorded.
    const QString where = endpoint();
    const QString handOff = m_objectServer.handOffPath();
    for (const auto& factory : m_factories) {
        if (factory->info().instancing == Instancing::Internal)
            continue;
        try {
            // The endpoint first: until "Handoff" is ours too, NvSocket finds a predecessor's socket
            // (nobody listens there) or none, and relays to the endpoint.
            registry().setValue(classKey(factory->clsid()), QStringLiteral("Endpoint"), where);
            // Without a hand-off path, a Handoff value left by a predecessor is removed, so
            // NvSocket relays to the endpoint.
            if (!handOff.isEmpty())
                registry().setValue(classKey(factory->clsid()), QStringLiteral("Handoff"), handOff);
            else
                registry().deleteValue(classKey(factory->clsid()), QStringLiteral("Handoff"));
        } catch (const RegistrationError& e) {
            // A failed write affects only this class; the loop goes on with the next.
            qCWarning(lcCom).noquote()
                << QStringLiteral("%1 (%2): class %3 cannot be reached through the relay")
                       .arg(e.message(), e.detail(), factory->clsid());
        }
    }
}

QString TComServer::endpoint() const
{
    return m_serving ? m_objectServer.endpoint() : QString();
}

int TComServer::AdjustObjectCount(bool Created)
{
    if (Created)
        return ++m_objectCount;
    const int count = --m_objectCount;
    // Only the decrement that reaches exactly 0 (1 to 0) starts the last-release handling.
    if (count == 0)
        HandleLastRelease();
    return count;
}

int TComServer::AdjustFactoryCount(bool Created)
{
    return Created ? ++m_factoryCount : --m_factoryCount;
}

void TComServer::HandleLastRelease()
{
    // Only automation mode ends on the last release; the handler receives the flag by reference
    // and may change it, for instance to false to keep the program running.
    bool shutdown = m_startMode == StartAutomation;
    if (m_lastRelease) {
        try {
            m_lastRelease(shutdown);
        } catch (const std::exception& e) {
            // A throwing handler is logged, and the quit then follows whatever value the flag
            // holds at that point.
            qCWarning(lcCom).noquote() << "last-release handler failed:" << e.what();
        }
    }
    if (shutdown && m_quit)
        m_quit();
}

void TComServer::shutdown()
{
    // Repeated calls, such as an explicit shutdown followed by the destructor, do nothing after
    // the first.
    if (!m_serving)
        return;
    // Both values are taken while still serving, since endpoint() returns empty once m_serving is
    // false.
    const QString where = endpoint();
    const QString handOff = m_objectServer.handOffPath();
    m_serving = false;
    m_objectServer.stop();
    for (const auto& factory : m_factories) {
        const QString key = classKey(factory->clsid());
        // Leave an endpoint alone that a newer copy of the server has recorded meanwhile.
        if (registry().value(key, QStringLiteral("Endpoint")) == where)
            registry().deleteValue(key, QStringLiteral("Endpoint"));
        if (!handOff.isEmpty() && registry().value(key, QStringLiteral("Handoff")) == handOff)
            registry().deleteValue(key, QStringLiteral("Handoff"));
    }
}

TComServer& ComServerInstance()
{
    // Made once on first use; without a QCoreApplication the argument list is empty, which gives
    // StartStandalone.
    static TComServer instance(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
    return instance;
}

} // namespace nv::com

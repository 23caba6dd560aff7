// The process-wide server object of every program that serves classes (the three data exchange
// servers, the communication server; the check centre links it with no class):
//   - the start mode from the command line ("-" or "/" + AUTOMATION or EMBEDDING, REGSERVER,
//     UNREGSERVER, ignoring case; the first rule that applies wins);
//   - at every start, the registration of the type library and every class in "Registry.ini";
//     REGSERVER / UNREGSERVER runs end the process with exit code 0 right after it;
//   - then the classes are served: an ObjectServer listens on 127.0.0.1 (a port the system picks) and
//     "Endpoint" = "127.0.0.1:PORT" is recorded under each class key, where NvSocket looks for it;
//   - live objects are counted, and in automation mode the last release ends the program.
// Failure rules: a registry write that fails ends the registration pass; the start goes on, except in
// a REGSERVER run, which aborts. Every other failure aborts the start: the failure's text is reported
// and the process ends with exit code 1, before any window is created.
//
// A server program:
//     nv::com::TComServer& server = nv::com::ComServerInstance();
//     server.setTypeLibrary({"NvsoftDataServer", "{985C65A3-...}", 1, 0, "NvsoftDataServer Library"});
//     server.addFactory(moduleFactory);
//     server.addFactory(poolerFactory);
//     server.StartServer();   // returns only when the program is to go on running
#pragma once

#include "comserver/ClassFactory.h"
#include "comserver/ObjectServer.h"
#include "comserver/RegistryStore.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nv::com {

enum ServerStartMode : std::uint8_t
{
    StartStandalone = 0,
    StartAutomation = 1,
    StartRegister = 2,
    StartUnregister = 3
};

struct TypeLibraryInfo
{
    QString name;  // the ProgID prefix, e.g. "NvsoftDataServer"
    QString libId; // "{985C65A3-366E-49BF-96BE-67AA5DBC7FB8}"
    int majorVersion = 1;
    int minorVersion = 0;
    QString helpString;
    int locale = 0x409;
};

class TComServer
{
public:
    // The application-server category every remote data module is entered in.
    static inline const QString AppServerCategory = QStringLiteral("{13E85B3C-9508-11D2-AB63-00C04FA35CFA}");

    // `arguments` as the program got them (argv[0] first); `registry` defaults to "Registry.ini" in
    // AppDir, opened when first needed.
    explicit TComServer(const QStringList& arguments, std::shared_ptr<RegistryStore> registry = nullptr);
    ~TComServer();
    TComServer(const TComServer&) = delete;
    TComServer& operator=(const TComServer&) = delete;

    // True when an argument after argv[0] is "-" or "/" followed by exactly `name`, ignoring case.
    static bool HasComSwitch(const QStringList& arguments, const QString& name);
    bool HasComSwitch(const QString& name) const { return HasComSwitch(m_arguments, name); }
    ServerStartMode StartMode() const { return m_startMode; }

    void setTypeLibrary(const TypeLibraryInfo& library);
    void setServerName(const QString& name) { m_serverName = name; }
    void addFactory(std::shared_ptr<ClassFactory> factory);
    const std::vector<std::shared_ptr<ClassFactory>>& factories() const { return m_factories; }

    // The registration pass, the end after REGSERVER/UNREGSERVER, then serving. Returns when the
    // program is to go on; otherwise ends the process through the exit handler.
    void StartServer();
    // Writes (Register true) or removes every entry of the type library and the classes. Throws
    // RegistrationError at the first entry that cannot be written.
    void UpdateServerRegistration(bool Register);

    int AdjustObjectCount(bool Created);
    int AdjustFactoryCount(bool Created);
    int ObjectCount() const { return m_objectCount.load(); }

    QString GetServerPath() const;
    QString GetServerKeyName() const { return QStringLiteral("LocalServer32"); }
    QString GetProgIdPrefix() const;
    bool IsStartSuspended() const { return m_startSuspended; }
    void setStartSuspended(bool suspended) { m_startSuspended = suspended; }
    QString HelpFilePath() const { return m_helpFile; }
    void SetHelpFilePath(const QString& path) { m_helpFile = path; }

    // Injection points (tests, and programs with a window for the error message).
    void setExitHandler(std::function<void(int exitCode)> handler) { m_exit = std::move(handler); }
    void setErrorReporter(std::function<void(const QString& text)> reporter)
    {
        m_report = std::move(reporter);
    }
    void setQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }
    void setLastReleaseHandler(std::function<void(bool& shutdown)> handler)
    {
        m_lastRelease = std::move(handler);
    }
    void setServerPath(const QString& path) { m_serverPath = path; }
    void setObjectServerOptions(const ObjectServer::Options& options) { m_serverOptions = options; }

    RegistryStore& registry();
    // "127.0.0.1:PORT" once serving, else empty.
    QString endpoint() const;
    ObjectServer& objectServer() { return m_objectServer; }

    // Stops serving and removes this process's "Endpoint" values (the unit's shut-down).
    void shutdown();

private:
    void registerClass(ClassFactory& factory);
    void unregisterClass(ClassFactory& factory);
    void registerTypeLibrary();
    void unregisterTypeLibrary();
    void serveClasses();
    void HandleLastRelease();
    void abortStart(const QString& text);

    QStringList m_arguments;
    ServerStartMode m_startMode = StartStandalone;
    std::shared_ptr<RegistryStore> m_registry;
    std::vector<std::shared_ptr<ClassFactory>> m_factories;
    TypeLibraryInfo m_typeLibrary;
    bool m_hasTypeLibrary = false;
    QString m_serverName;
    QString m_helpFile;
    QString m_serverPath;
    bool m_startSuspended = false;
    bool m_register = true;
    bool m_uiInteractive = true;
    std::atomic<int> m_objectCount{0};
    std::atomic<int> m_factoryCount{0};

    ObjectServer m_objectServer;
    ObjectServer::Options m_serverOptions;
    bool m_serving = false;

    std::function<void(int)> m_exit;
    std::function<void(const QString&)> m_report;
    std::function<void()> m_quit;
    std::function<void(bool&)> m_lastRelease;
};

// The server object of this process, made from QCoreApplication::arguments() on first use.
TComServer& ComServerInstance();

} // namespace nv::com

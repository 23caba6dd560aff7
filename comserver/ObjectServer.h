// The serving side of the call layer: listens on a loopback port (127.0.0.1, port 0 lets the system
// pick one), and for every connection runs a thread of its own that creates the objects the peer asks
// for (Create by class id or program identifier) and runs the peer's calls on them. That thread reads
// the connection itself and runs each call as it reads it (Channel::ReadMode::HomeReads). A slow call
// holds up only its own connection. Objects live until their connection closes.
//
// Clients of NvSocket: with Options::handOff the server also listens on a local socket of its own
// (handOffPath(), recorded as "Handoff" beside "Endpoint"), where NvSocket hands over a client whose
// first Create it has admitted (HandOff.h). Only a process of this server's own user may hand over, and
// only a client of a class this server serves, admitted by this server's own "Registry.ini" (a stale
// "Handoff" of another programs' folder is refused, and NvSocket relays); the
// server then serves the client's connection like any other, reading first what NvSocket had read
// already, and holds to the rules NvSocket holds to on the connections it relays: every further Create
// is admitted only for a class whose registry section holds "Sockets" = "1" and that this process
// serves, and is otherwise refused with NvSocket's own answers (source "NvSocket"; the connection
// stays open); NvSocket's frame size and time limits apply where they are stricter; and a first Create
// that fails ends the connection after its answer. The local connection stays open while the client
// is served, so NvSocket keeps counting the client against its caps until the client is gone.
// Before NvSocket relays a client to the endpoint it asks (a Relay message) whether this is the
// server of the class it admitted, by its "Registry.ini": the answer is yes by the same rules as for a
// hand-off, so a stale "Endpoint" of another programs' folder that names this server's port leads
// NvSocket to refuse the client. Drops of every client, handed over or connected straight to the
// endpoint, are logged with the client's address, counted and rate-limited (peerLog()).
//
// TComServer owns one and records its endpoint in the registry; tests and tools can use one alone:
//     nv::com::ObjectServer server;
//     server.addClass(factory);
//     server.listen(nv::com::ObjectServer::Options(), &error);
//     ... connect a ClientConnection to "127.0.0.1", server.port() ...
#pragma once

#include "comserver/Channel.h"
#include "comserver/ClassFactory.h"
#include "comserver/ClassLookup.h"
#include "comserver/ConnectionThreads.h"
#include "comserver/LocalListener.h"
#include "comserver/PeerLog.h"
#include "comserver/TcpListener.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::com {

struct HandOff;

class ObjectServer
{
public:
    struct Options
    {
        QString address = QStringLiteral("127.0.0.1");
        std::uint16_t port = 0;
        int maxConnections = 1000; // further peers are closed at once
        int handshakeMs = 10000;   // a peer that has created no object within this is closed
        Channel::Options channel;
        // Also take clients over from NvSocket at a local socket. A failure to listen there is
        // logged and leaves NvSocket relaying to the endpoint, as it does for a server without one.
        bool handOff = false;
    };

    ObjectServer();
    // With the peer log's limits, sink and clock of the caller's (tests); empty ones are the defaults.
    ObjectServer(PeerLog::Limits limits, PeerLog::Sink sink, PeerLog::Clock clock);
    ~ObjectServer();
    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    // Classes may be added before or after listen(); a class with internal instancing is not creatable.
    void addClass(std::shared_ptr<ClassFactory> factory);

    // Called with true when an object is created for a peer and false when it is released (object
    // counting of the server process). Set before listen().
    void setObjectCountHook(std::function<void(bool created)> hook);

    bool listen(const Options& options, QString* error);
    std::uint16_t port() const;
    // "127.0.0.1:PORT", the value recorded as a class's endpoint.
    QString endpoint() const;
    // The local socket NvSocket hands clients over at, recorded as "Handoff"; empty without one.
    QString handOffPath() const;
    // Where further Creates of handed-over clients are looked up; by default AppDir's "Registry.ini".
    // Set before listen().
    void setClassLookup(ClassLookup lookup);
    // The drops of connections (a frame too large, unfinished or malformed, a flood, a peer that
    // reads too little, no object created within handshakeMs) and the refusals of handed-over clients
    // and of local peers that handed over nothing.
    const PeerLog& peerLog() const { return m_peerLog; }
    // Closes the listener and every connection and waits for their threads.
    void stop();
    int connectionCount() const;

private:
    struct HandedOver;

    void acceptLoop();
    void handOffAcceptLoop();
    // `firstCreates` (handed-over clients): counts the Creates answered, so that a client whose first
    // Create failed is closed after its answer.
    void serve(const std::shared_ptr<Channel>& channel, const std::atomic<int>* firstCreates = nullptr);
    void serveHandedOver(const std::shared_ptr<HandedOver>& handedOver);
    // Why a client NvSocket hands over or relays (`how`) as one of `clsid`, found in `registry` through
    // the registry value `entry`, is not for this server (a class it does not serve, another programs'
    // folder's registry), or empty when the client is its own.
    QString refusalOfOthersClient(const QString& clsid, const QString& registry, const QString& how,
                                  const QString& entry) const;
    // Logs a connection that was dropped (broke the protocol or a limit); a close is not logged.
    void logDrop(const Channel& channel, const QString& peer);
    CallResult createObject(Channel& channel, const QString& clsid, const QString& progid);
    // A Create on a handed-over connection, admitted as NvSocket admits one.
    CallResult createHandedOver(Channel& channel, const QString& clsid, const QString& progid);
    std::shared_ptr<ClassFactory> findClass(const QString& clsid, const QString& progid) const;

    Options m_options;
    TcpListener m_listener;
    std::thread m_acceptThread;
    std::function<void(bool)> m_objectCountHook;
    LocalListener m_handOffListener;
    std::thread m_handOffThread;
    ClassLookup m_lookup;
    PeerLog m_peerLog;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ClassFactory>> m_classes;
    ConnectionThreads m_connections;
    bool m_stopping = false;
};

} // namespace nv::com

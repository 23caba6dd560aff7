// The serving side of the call layer: listens on a loopback port (127.0.0.1, port 0 lets the system
// pick one), and for every connection runs a thread of its own that creates the objects the peer asks
// for (Create by class id or program identifier) and runs the peer's calls on them. That thread reads
// the connection itself and runs each call as it reads it (Channel::ReadMode::HomeReads). A slow call
// holds up only its own connection. Objects live until their connection closes.
//
// TComServer owns one and records its endpoint in the registry; tests and tools can use one alone:
//     nv::com::ObjectServer server;
//     server.addClass(factory);
//     server.listen(nv::com::ObjectServer::Options(), &error);
//     ... connect a ClientConnection to "127.0.0.1", server.port() ...
#pragma once

#include "comserver/Channel.h"
#include "comserver/ClassFactory.h"
#include "comserver/ConnectionThreads.h"
#include "comserver/TcpListener.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nv::com {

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
    };

    ObjectServer();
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
    // Closes the listener and every connection and waits for their threads.
    void stop();
    int connectionCount() const;

private:
    void acceptLoop();
    void serve(const std::shared_ptr<Channel>& channel);
    CallResult createObject(Channel& channel, const QString& clsid, const QString& progid);
    std::shared_ptr<ClassFactory> findClass(const QString& clsid, const QString& progid) const;

    Options m_options;
    TcpListener m_listener;
    std::thread m_acceptThread;
    std::function<void(bool)> m_objectCountHook;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ClassFactory>> m_classes;
    ConnectionThreads m_connections;
    bool m_stopping = false;
};

} // namespace nv::com

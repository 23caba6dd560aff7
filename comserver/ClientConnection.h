// The client end of a connection to a served class: connect to the relay (NvSocket, port 899 by
// default) or straight to a server's endpoint, create the class named by class id or program
// identifier, then call its methods late-bound by name with positional arguments.
//
//     nv::com::ClientConnection connection;
//     connection.connect("127.0.0.1", 899, "{B1F0D66C-...}", "NvsoftDataServer.NvDataPooler");
//     QVariant now = connection.invoke("GetServerTime");             // throws ComError on failure
//     CallResult r = connection.call("ExecSql", {db, sql});            // or look at the code yourself
//
// Callback objects: registerCallback() makes a local DispatchObject callable by the server and gives
// the nv::ObjectRef to pass as an argument. The server's calls on it run on the thread that made the
// connection: inside call()/invoke() while that thread waits for a reply, otherwise through that
// thread's Qt event loop (when it has one) or the next processIncoming().
// A connection is used from one thread at a time for calls made by the owner; it is not copyable.
// Other threads may call through object() at the same time: a caller whose reply is due reads the
// connection itself when nobody else does (docs/protocol.md, "Who reads a connection").
#pragma once

#include "comserver/CallResult.h"
#include "comserver/Channel.h"
#include "comserver/DispatchObject.h"
#include "comserver/RemoteObject.h"

#include "foundation/core/Variant.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

namespace nv::com {

class ClientConnection
{
public:
    struct Options
    {
        int connectTimeoutMs = 10000; // the TCP connection and the creation of the object
        int callTimeoutMs = -1;       // -1: a call waits as long as the connection lives
        Channel::Options channel;
    };

    ClientConnection();
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Connects and creates the class. Throws ComError: E_FAIL when the host cannot be reached, else
    // the code the relay or the server answered (REGDB_E_CLASSNOTREG, E_ACCESSDENIED,
    // CO_E_SERVER_EXEC_FAILURE, ...), with its description. A previous connection is closed first.
    void connect(const QString& host, std::uint16_t port, const QString& clsid, const QString& progid,
                 const Options& options);
    void connect(const QString& host, std::uint16_t port, const QString& clsid, const QString& progid)
    {
        connect(host, port, clsid, progid, Options());
    }
    void disconnect();
    bool isConnected() const;

    // Calls a method of the created object. Never throws; see CallResult.
    CallResult call(const QVariant& method, const QVariantList& args = {});
    // The result, or ComError with the server's code, description and source.
    QVariant invoke(const QVariant& method, const QVariantList& args = {});

    // Makes `object` callable by the server over this connection; pass the returned reference as an
    // argument. It stays registered until the connection closes.
    nv::ObjectRef registerCallback(std::shared_ptr<DispatchObject> object, const QString& source = QString());

    // Runs the server's calls that arrived while this thread was not waiting in a call.
    void processIncoming();

    // A handle on the created object usable from other threads.
    RemoteObject object() const;
    std::shared_ptr<Channel> channel() const { return m_channel; }

private:
    std::shared_ptr<Channel> m_channel;
    std::uint64_t m_objectId = 0;
    int m_callTimeoutMs = -1;
    QObject* m_poster = nullptr; // lives in the connecting thread; posts processIncoming() there
};

} // namespace nv::com

// Round trip of one late-bound call ("Add" with two integers) three ways, and a bare loopback
// ping-pong of one small frame as the unit the relay's cost is measured in.
#include "bench/support/BenchAdder.h"
#include "comserver/ClientConnection.h"
#include "comserver/DispatchTable.h"
#include "comserver/FrameDecoder.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpListener.h"
#include "socketserver/SocketRelay.h"

#include "foundation/core/AppDir.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

using namespace nv::com;

namespace {

// Times one late-bound "Add" call on a BenchAdder three ways: straight through its dispatch table
// in this process, over a ClientConnection to the object server's own port, and over a
// ClientConnection to the relay's port. A bare echo of one framed 40-byte payload over loopback
// serves as the unit of comparison. Road builds the server and relay once, on the first networked
// benchmark, and keeps them for the rest of the run. The two networked benchmarks differ only in
// the port CallThrough connects to. The class id below is shared by the registered factory, the
// registry entries and every connection.
const QString kClsid = QStringLiteral("{0BE4C7A1-0000-4000-8000-0000000000B1}");

// One object server and one relay for the whole run, registered in a temporary programs' folder.
struct Road
{
    QTemporaryDir dir;
    ObjectServer server;
    nv::relay::SocketRelay relay;

    // The app folder is set first so that anything placed under the programs' folder from here on
    // goes into the temporary directory. The server must listen before its endpoint is read,
    // because server.endpoint() is what gets stored as the Endpoint value.
    Road()
    {
        nv::setAppDirForTesting(dir.path());
        ClassInfo info;
        info.clsid = kClsid;
        info.className = QStringLiteral("Adder");
        info.create = [] { return std::make_shared<nv::bench::BenchAdder>(); };
        server.addClass(std::make_shared<ClassFactory>(info));
        QString error;
        server.listen(ObjectServer::Options(), &error);
        IniRegistryStore registry;
        // Both values go under the key CLSID\<id>: a Sockets flag of "1" and the endpoint the
        // server listens on.
        registry.setValue(QStringLiteral("CLSID\\") + kClsid, QStringLiteral("Sockets"), QStringLiteral("1"));
        registry.setValue(QStringLiteral("CLSID\\") + kClsid, QStringLiteral("Endpoint"), server.endpoint());
        nv::relay::RelaySettings settings;
        settings.address = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port, and CallThrough reads the chosen one back
        // through relay.port().
        settings.port = 0;
        relay.start(settings, &error);
    }
    static Road& instance()
    {
        // A function-local static is built once, on first use. The setup cost therefore falls
        // before the first timed loop that needs it, and InProcess never builds it.
        static Road road;
        return road;
    }
};

void InProcess(benchmark::State& state)
{
    nv::bench::BenchAdder adder;
    // The same call as the networked cases, but without framing or sockets: the dispatch table is
    // invoked directly with the object and an empty CallContext. The first argument increments so
    // each call gets new input.
    CallContext context;
    int i = 0;
    for (auto _ : state) {
        const CallResult r =
            adder.dispatchTable().invoke(adder, QStringLiteral("Add"), {i++, 1}, context, QString());
        benchmark::DoNotOptimize(r.result);
    }
}

void CallThrough(benchmark::State& state, bool relayed)
{
    Road& road = Road::instance();
    ClientConnection connection;
    // relayed selects the relay's port; otherwise the connection goes straight to the server's
    // port. The gap between the two timings is then the relay's extra hop.
    connection.connect(QStringLiteral("127.0.0.1"), relayed ? road.relay.port() : road.server.port(), kClsid,
                       QString());
    int i = 0;
    for (auto _ : state) {
        const CallResult r = connection.call(QStringLiteral("Add"), {i++, 1});
        // A failed call marks the benchmark as errored, so failures are not reported as if they
        // were answers.
        if (!r.succeeded())
            state.SkipWithError("call failed");
        benchmark::DoNotOptimize(r.result);
    }
}

void DirectToEndpoint(benchmark::State& state)
{
    CallThrough(state, false);
}

void ThroughRelay(benchmark::State& state)
{
    CallThrough(state, true);
}

// The unit: one small frame to an echo peer and back over loopback.
void LoopbackPingPong(benchmark::State& state)
{
    TcpListener listener;
    QString error;
    listener.listen(QStringLiteral("127.0.0.1"), 0, &error);
    // The echo thread accepts one connection and writes back whatever it reads. Its loop ends once
    // receive returns zero or less, which is expected after socket.close() below, so join can
    // finish.
    std::thread echo([&] {
        TcpSocket peer = listener.accept();
        char buffer[256];
        qsizetype n;
        while ((n = peer.receive(buffer, sizeof buffer, -1)) > 0)
            peer.sendAll(QByteArray(buffer, n), 1000);
    });
    TcpSocket socket = TcpSocket::connectTo(QStringLiteral("127.0.0.1"), listener.port(), 1000, &error);
    // Each iteration sends one frame and keeps reading until as many bytes as the frame holds have
    // come back, since receive may deliver the echo in pieces.
    const QByteArray frame = FrameDecoder::frame(QByteArray(40, 'x'));
    char buffer[256];
    for (auto _ : state) {
        socket.sendAll(frame, 1000);
        qsizetype got = 0;
        while (got < frame.size())
            got += socket.receive(buffer, sizeof buffer, 1000);
    }
    socket.close();
    echo.join();
}

} // namespace

BENCHMARK(InProcess);
BENCHMARK(LoopbackPingPong);
BENCHMARK(DirectToEndpoint);
BENCHMARK(ThroughRelay);
BENCHMARK_MAIN();

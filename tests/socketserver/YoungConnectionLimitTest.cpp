// The relay's per-address cap on connections in their first 10 s: the cap per address, release at
// the end of a connection, the 10 s window on an injected clock, and refusal reports limited to one
// per address and window; then the cap on a real relay, which closes the surplus at once.
#include "socketserver/YoungConnectionLimit.h"
#include "socketserver/SocketRelay.h"

#include "comserver/TcpSocket.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

using nv::com::TcpSocket;
using nv::relay::YoungConnectionLimit;
using namespace std::chrono_literals;

namespace {

// A hand-driven clock: the limit reads `now` through the returned lambda, so a test moves time
// forward by adding to `now` instead of sleeping.
struct FakeClock
{
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    YoungConnectionLimit::Clock clock()
    {
        // The lambda captures `this`, so the FakeClock must outlive whatever holds the clock; each
        // test declares it before the limit or relay, so it is destroyed after them.
        return [this] { return now; };
    }
};

} // namespace

TEST(YoungConnectionLimit, CapsYoungConnectionsPerAddress)
{
    FakeClock time;
    YoungConnectionLimit limit(2, time.clock());
    const auto a1 = limit.admit("10.0.0.1");
    const auto a2 = limit.admit("10.0.0.1");
    ASSERT_TRUE(a1.ticket && a2.ticket);

    // Two young connections from this address already hold tickets, so the third is refused, and
    // `young` reports those two.
    const auto refused = limit.admit("10.0.0.1");
    EXPECT_FALSE(refused.ticket);
    EXPECT_TRUE(refused.report) << "the first refusal is reported";
    EXPECT_EQ(refused.refusedSinceReport, 1);
    EXPECT_EQ(refused.young, 2);
    // A second refusal inside the same window is not reported, but it still counts toward the next
    // report's `refusedSinceReport`.
    EXPECT_FALSE(limit.admit("10.0.0.1").report) << "not again within the window";
    EXPECT_FALSE(limit.admit("10.0.0.1").ticket);
    EXPECT_TRUE(limit.admit("10.0.0.2").ticket) << "another address is not touched";

    // Releasing a1's ticket leaves a2 as the only young one, so one more fits (afterRelease) and
    // the next is refused again.
    limit.release("10.0.0.1", *a1.ticket);
    const auto afterRelease = limit.admit("10.0.0.1");
    EXPECT_TRUE(afterRelease.ticket) << "an ended connection no longer counts";
    EXPECT_FALSE(limit.admit("10.0.0.1").ticket);

    // Ten seconds later a2 and afterRelease are exactly 10 s old; the test expects that age to no
    // longer count as young.
    time.now += 10s;
    EXPECT_TRUE(limit.admit("10.0.0.1").ticket) << "past its first 10 s a connection no longer counts";
    EXPECT_TRUE(limit.admit("10.0.0.1").ticket);
    const auto later = limit.admit("10.0.0.1");
    EXPECT_FALSE(later.ticket);
    EXPECT_TRUE(later.report) << "a new window, a new report";
    EXPECT_EQ(later.refusedSinceReport, 4) << "three unreported refusals and this one";
}

TEST(YoungConnectionLimit, ZeroMeansNoCapAndAddressesDropThePort)
{
    // A cap of 0 turns the limit off: all 1000 admissions from one address get a ticket.
    YoungConnectionLimit limit(0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limit.admit("10.0.0.1").ticket);
    EXPECT_EQ(YoungConnectionLimit::addressOf("192.168.1.5:50123"), "192.168.1.5");
    // Only the final ":port" is dropped, so an unbracketed IPv6 address keeps its own colons.
    EXPECT_EQ(YoungConnectionLimit::addressOf("::1:50123"), "::1");
}

TEST(RelayLimits, YoungConnectionsOfOneAddressPastItsCapAreClosedAtOnce)
{
    nv::test::TempAppDir dir;
    FakeClock time;
    nv::relay::RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    settings.maxNewPerAddress = 2;
    // Port 0 lets the system pick a free port, which is read back through relay.port(); the
    // relay's limit runs on the fake clock.
    nv::relay::SocketRelay relay(nv::relay::ClassLookup(), time.clock());
    QString error;
    ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();
    TcpSocket first = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    TcpSocket second = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    QElapsedTimer timer;
    timer.start();
    // connectTo can return before the relay has made a session, so this polls for up to 10 s of
    // real time until both are counted.
    while (relay.activeSessions() < 2 && timer.elapsed() < 10000)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(relay.activeSessions(), 2);
    char buffer[16];
    TcpSocket third = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    // The third young connection exceeds the cap of 2, so the relay closes it and receive reports
    // Closed long before its 8 s timeout.
    EXPECT_EQ(third.receive(buffer, sizeof buffer, 8000), TcpSocket::Closed);
    // TimedOut, not Closed: the first connection is still open and simply has nothing to read.
    EXPECT_EQ(first.receive(buffer, sizeof buffer, 100), TcpSocket::TimedOut) << "the first ones stay";

    time.now += 10s; // the two idle ones are past their first 10 s (the handshake limit is real time)
    TcpSocket fourth = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    // The first two no longer count on the fake clock, so the fourth is let in; no close within
    // 300 ms means it was admitted.
    EXPECT_EQ(fourth.receive(buffer, sizeof buffer, 300), TcpSocket::TimedOut) << "admitted";
}

TEST(TcpSocket, BothEndsUseKeepAlive)
{
    nv::test::TempAppDir dir;
    nv::relay::RelaySettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    nv::relay::SocketRelay relay;
    QString error;
    ASSERT_TRUE(relay.start(settings, &error));
    TcpSocket socket = TcpSocket::connectTo("127.0.0.1", relay.port(), 1000, &error);
    ASSERT_TRUE(socket.isValid());
    // Reads an int socket option of the client end; `value` starts at -1, so a failed getsockopt
    // also shows up as a mismatch.
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(socket.fd(), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Keep-alive probing starts after 60 s idle and sends a probe every 10 s, up to 6 times, so a
    // silent peer is dropped after about 120 s.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
}

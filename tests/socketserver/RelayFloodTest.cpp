// A burst of 1,000 bad connections at the relay: every one is dropped and counted by reason, the lines
// stay bounded (the window's budget, then a summary), and good clients are served throughout. Once
// in this process with the peer log's clock in hand, once against the NvSocket program.
#include "socketserver/SocketRelay.h"

#include "comserver/ClientConnection.h"
#include "comserver/FrameDecoder.h"
#include "comserver/IniRegistryStore.h"
#include "comserver/ObjectServer.h"
#include "comserver/TcpSocket.h"
#include "tests/comserver/ServedClass.h"
#include "tests/comserver/TestClasses.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace nv::com;
using nv::relay::PeerLog;
using nv::relay::RelaySettings;
using nv::relay::SocketRelay;
using namespace std::chrono_literals;

namespace {

const QString kClass = QStringLiteral("{DDDDDDDD-0000-4000-8000-00000000000D}");
// A frame header announcing 2 GiB: refused as soon as it is read, whatever the handshake time.
const QByteArray kGarbage = FrameDecoder::header(0x7FFFFFFF);
constexpr int kBurst = 1000;

// Sends the garbage on kBurst connections, a few at a time, each closed once the relay has closed it.
void flood(std::uint16_t port)
{
    std::atomic<int> next{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&] {
            while (next.fetch_add(1) < kBurst) {
                QString error;
                TcpSocket bad = TcpSocket::connectTo("127.0.0.1", port, 2000, &error);
                if (!bad.isValid())
                    continue;
                bad.sendAll(kGarbage, 1000);
                char buffer[64];
                while (bad.receive(buffer, sizeof buffer, 5000) > 0) {
                }
            }
        });
    for (std::thread& t : senders)
        t.join();
}

std::uint64_t dropped(const PeerLog& log)
{
    return log.count(PeerLog::Reason::BadFrame) + log.count(PeerLog::Reason::TooManyConnections) +
           log.count(PeerLog::Reason::TooManyNewFromAddress);
}

} // namespace

TEST(RelayFlood, ThousandBadConnectionsGiveBoundedLinesAndExactCounts)
{
    nv::test::TempAppDir dir;
    nv::test::ServedClass served(kClass, "TestD");
    ASSERT_TRUE(served.listening());
    QString error;

    std::mutex mutex;
    QStringList lines;
    std::atomic<std::int64_t> minutes{0};
    {
        SocketRelay relay(
            nv::relay::ClassLookup(), PeerLog::Limits{20, 60s},
            [&](const QString& line) {
                std::lock_guard lock(mutex);
                lines << line;
            },
            [&] { return std::chrono::steady_clock::time_point(std::chrono::minutes(minutes.load())); });
        RelaySettings settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        ASSERT_TRUE(relay.start(settings, &error)) << error.toStdString();

        flood(relay.port());
        QElapsedTimer timer;
        timer.start();
        while (dropped(relay.peerLog()) < kBurst && timer.elapsed() < 20000)
            QThread::msleep(20);
        EXPECT_EQ(dropped(relay.peerLog()), std::uint64_t(kBurst));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(lines.size(), 20) << lines.join('\n').toStdString();
        }

        ClientConnection good;
        good.connect("127.0.0.1", relay.port(), kClass, QString());
        EXPECT_EQ(good.invoke("Who"), QVariant("TestD"));

        // The minute ends: the relay's clock thread writes the summary within about a second.
        minutes = 1;
        timer.restart();
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (lines.size() > 20 || timer.elapsed() > 10000)
                    break;
            }
            QThread::msleep(20);
        }
    }
    // The relay has stopped: the summary, then the totals.
    ASSERT_EQ(lines.size(), 22) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[20].startsWith(QStringLiteral("980 more dropped or refused connections in the last 60 s")))
        << lines[20].toStdString();
    EXPECT_TRUE(lines[21].startsWith(QStringLiteral("dropped or refused since start: ")))
        << lines[21].toStdString();
}

TEST(RelayFlood, TheProgramWritesABoundedNumberOfLinesAndItsTotals)
{
    nv::test::TempAppDir dir;
    QProcess relay;
    relay.setProcessChannelMode(QProcess::SeparateChannels);
    relay.start(NV_SOCKET_PROGRAM, {"--address", "127.0.0.1", "--port", "0"});
    ASSERT_TRUE(relay.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    while (!relay.canReadLine() && timer.elapsed() < 10000)
        relay.waitForReadyRead(100);
    const QString listening = QString::fromLocal8Bit(relay.readLine()).trimmed();
    ASSERT_TRUE(listening.startsWith("NvSocket listening on 127.0.0.1:")) << listening.toStdString();

    flood(listening.section(':', -1).toUShort());
    relay.terminate();
    ASSERT_TRUE(relay.waitForFinished(10000));
    const QStringList lines =
        QString::fromLocal8Bit(relay.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // 20 lines in full and, if the burst crossed a minute, a summary; then the last summary and the totals.
    EXPECT_GE(lines.size(), 22);
    EXPECT_LE(lines.size(), 23) << lines.join('\n').toStdString();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral("nv.relay: dropped or refused since start: ")))
        << lines.last().toStdString();
    std::uint64_t total = 0;
    for (const QString& part :
         lines.last().section(QStringLiteral("since start: "), 1).split(QStringLiteral(", ")))
        total += part.section(' ', 0, 0).toULongLong();
    EXPECT_EQ(total, std::uint64_t(kBurst)) << lines.last().toStdString();
}

// The control port end to end on 127.0.0.1: frames sent by a real socket, the actions they cause
// (recorded by the fake runner and the dry-run system control), frames split and joined, the peer
// cap, the allow-list, the log of every command (an obeyed one however busy the log is), and the
// peers that try to lock or flood the port (silent, sending texts that are no command, taking every
// place, announcing a huge frame, sending hundreds of kilobytes).
#include "console/ConsoleCore.h"
#include "console/ControlAllowList.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::TempAppDir;

namespace {

const QString kPos = QStringLiteral("NvsoftPosServer.exe");
const QString kMis = QStringLiteral("NvsoftMisServer.exe");

QByteArray frame(const QByteArray& text)
{
    QByteArray out;
    out.append(static_cast<char>(text.size() & 0xff));
    out.append(static_cast<char>((text.size() >> 8) & 0xff));
    return out + text;
}

struct Port
{
    TempAppDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    FakeView view;
    std::unique_ptr<ScopedEnv> env;
    std::unique_ptr<ConsoleCore> core;

    explicit Port(const QByteArray& ini = "[Ftp]\r\nIsReceiveMsg=1\r\n")
    {
        nv::BuildStartSwitch();
        dir.writeFile(QStringLiteral("sys.ini"), ini);
        dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
        env = std::make_unique<ScopedEnv>("NVSOFT_SYSTEM_CONTROL",
                                          "dry-run:" + dir.file(QStringLiteral("sc.log")).toLocal8Bit());
        core = std::make_unique<ConsoleCore>(view, clock, runner);
        core->setControlPortNumber(0);
        core->systemPage().setCBIsMsg(
            dir.readFile(QStringLiteral("sys.ini")).contains("IsReceiveMsg=1")); // as the start-up does
    }
    std::unique_ptr<QTcpSocket> connectPeer()
    {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, core->SSServer().serverPort());
        EXPECT_TRUE(s->waitForConnected(3000));
        return s;
    }
    QByteArray requests() const { return dir.readFile(QStringLiteral("sc.log")); }
    QByteArray operLog() const { return dir.readFile(QStringLiteral("Log/Oper_Log.txt")); }
    // Sends, then waits until the console logged `commands` commands in all.
    void send(QTcpSocket& s, const QByteArray& bytes, int commands)
    {
        s.write(bytes);
        s.flush();
        EXPECT_TRUE(waitFor([&] { return operLog().count("control command") >= commands; }));
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST(ControlPort, CommandTable)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        QStringList running;
        QStringList starts; // program names started
        QByteArray requests;
        QByteArray verdict; // what the log line says of it
    };
    const QList<Case> cases = {
        {"reset pos", "reset pos", {}, {kPos}, {}, "obeyed"},
        {"trailing blank", "reset pos ", {}, {}, {}, "unknown, ignored"},
        {"capitals", "RESET POS", {}, {}, {}, "unknown, ignored"},
        {"reset ip", "reset ip", {}, {QStringLiteral("NvIpServer.exe")}, {}, "obeyed"},
        {"reset mis", "reset mis", {}, {kMis}, {}, "obeyed"},
        {"reset data", "reset data", {}, {QStringLiteral("NvsoftDataServer.exe")}, {}, "obeyed"},
        {"try conn, both run", "try conn", {kPos, kMis}, {}, {}, "obeyed"},
        {"try conn, back-office stopped", "try conn", {kPos}, {kMis}, {}, "obeyed"},
        {"try conn, store stopped", "try conn", {kMis}, {kPos}, {}, "obeyed"},
        {"try conn, both stopped", "try conn", {}, {kPos, kMis}, {}, "obeyed"},
        {"reset computer", "reset computer", {}, {}, "reboot\n", "obeyed"},
        {"contrl4", "contrl4", {}, {}, "reboot\n", "obeyed"},
        {"contrl3 and more", "contrl3xyz", {}, {}, "poweroff\n", "obeyed"},
        {"contrl0", "contrl0", {}, {}, {}, "does nothing (digit 0 names no action)"},
        {"contrl9", "contrl9", {}, {}, {}, "does nothing (digit 9 names no action)"},
        {"contrl alone", "contrl", {}, {}, {}, "unknown, ignored"},
        {"contrlx", "contrlx", {}, {}, {}, "unknown, ignored"},
        {"close computer", "close computer", {}, {}, "poweroff\n", "obeyed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Port p;
        ASSERT_TRUE(p.core->SSServer().isListening());
        for (const QString& name : c.running)
            p.runner->run(name);
        auto peer = p.connectPeer();
        p.send(*peer, frame(c.text), 1);
        QStringList expected;
        for (const QString& name : c.starts)
            expected << QStringLiteral("start ") + name + QStringLiteral(" /") + nv::StartSwitch();
        EXPECT_EQ(p.runner->starts(), expected);
        EXPECT_EQ(p.requests(), c.requests);
        // Every command is logged with its peer and what came of it.
        const QByteArray log = p.operLog();
        EXPECT_TRUE(log.contains(QByteArray("\"" + c.text + "\" from 127.0.0.1 port " +
                                            QByteArray::number(peer->localPort()) + ": " + c.verdict)))
            << log.constData();
    }
}

// However many unknown texts used up the address's log lines of the minute, every obeyed command is
// written with its peer, the power-off after ten restarts too; a "contrl" digit that names no action
// is counted with what was left out, as a command that does nothing.
TEST(ControlPort, EveryObeyedCommandIsLoggedHoweverBusyTheLog)
{
    Port p;
    qint64 now = 1000;
    p.core->SSServer().setClock([&] { return now; });
    ControlPort::Limits limits;
    limits.framesPerSecond = 100;
    p.core->SSServer().setLimits(limits);
    auto peer = p.connectPeer();
    QByteArray frames;
    for (int i = 0; i < ControlPortLog::Limits().linesPerWindow; ++i)
        frames += frame("?");
    for (int i = 0; i < 10; ++i)
        frames += frame("reset pos");
    frames += frame("contrl3") + frame("contrl0") + frame("reset mis");
    peer->write(frames);
    peer->flush();
    ASSERT_TRUE(waitFor([&] { return p.runner->starts().size() == 11; })); // the last frame was read

    const QByteArray log = p.operLog();
    const QByteArray from = " from 127.0.0.1 port " + QByteArray::number(peer->localPort()) + ": ";
    EXPECT_EQ(log.count("unknown, ignored"), ControlPortLog::Limits().linesPerWindow) << log.constData();
    const auto obeyed = [&](const QByteArray& text) {
        return QByteArray("\"" + text + "\"" + from + "obeyed");
    };
    EXPECT_EQ(log.count(obeyed("reset pos")), 10) << log.constData();
    EXPECT_TRUE(log.contains(obeyed("contrl3"))) << log.constData();
    EXPECT_TRUE(log.contains(obeyed("reset mis"))) << log.constData();
    EXPECT_FALSE(log.contains("contrl0")) << log.constData();
    EXPECT_EQ(p.requests(), QByteArray("poweroff\n"));

    now += ControlPortLog::Limits().windowMs;
    p.core->SSServer().sweep();
    EXPECT_TRUE(p.operLog().contains("127.0.0.1: 1 more lines left out in 60 s (1 commands that do nothing)"))
        << p.operLog().constData();
}

TEST(ControlPort, EmptyFrameIsSkippedAndTheNextObeyed)
{
    Port p;
    auto peer = p.connectPeer();
    p.send(*peer, frame("") + frame("reset pos"), 1);
    EXPECT_EQ(p.runner->starts().size(), 1);
}

TEST(ControlPort, FrameSentByteByByteIsObeyedOnce)
{
    Port p;
    auto peer = p.connectPeer();
    const QByteArray bytes = frame("reset pos");
    for (const char b : bytes) {
        peer->write(QByteArray(1, b));
        peer->flush();
        waitFor([] { return false; }, 20);
    }
    EXPECT_TRUE(waitFor([&] { return p.runner->starts().size() == 1; }));
    waitFor([] { return false; }, 100);
    EXPECT_EQ(p.runner->starts().size(), 1);
}

TEST(ControlPort, TwoFramesInOneWriteAreObeyedInOrder)
{
    Port p;
    auto peer = p.connectPeer();
    p.send(*peer, frame("reset mis") + frame("reset pos"), 2);
    const QString sw = QStringLiteral(" /") + nv::StartSwitch();
    EXPECT_EQ(p.runner->starts(),
              (QStringList{QStringLiteral("start ") + kMis + sw, QStringLiteral("start ") + kPos + sw}));
}

TEST(ControlPort, NothingStartsAfterTheShutdownStoppedEverything)
{
    // A frame behind "close computer" in the same read, or one that comes before the loop ends after
    // a termination signal, must not start a server behind the stop.
    Port p;
    auto peer = p.connectPeer();
    p.send(*peer, frame("close computer") + frame("reset pos") + frame("try conn"), 3);
    EXPECT_TRUE(p.runner->starts().isEmpty()) << p.runner->starts().join(',').toStdString();
    EXPECT_EQ(p.requests(), QByteArray("poweroff\n"));
    EXPECT_EQ(p.operLog().count("ignored, the console is ending"), 2) << p.operLog().constData();

    Port q;
    q.core->endSession(QStringLiteral("SIGTERM"));
    q.view.showing = true;
    q.core->TimerStateTimer(); // the automatic restart of a stopped server
    q.core->runCommand("reset mis", QHostAddress::LocalHost, 1);
    EXPECT_TRUE(q.runner->starts().isEmpty()) << q.runner->starts().join(',').toStdString();
}

// With every place taken, a newcomer gets the place of the peer that has gone longest without a
// command; a peer that just sent one keeps its place.
TEST(ControlPort, SeventeenthPeerTakesThePlaceOfTheLongestWithoutACommand)
{
    Port p;
    qint64 now = 1000;
    p.core->SSServer().setClock([&] { return now; });
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < ControlPort::kMaxPeers; ++i) {
        peers.push_back(p.connectPeer());
        ASSERT_TRUE(waitFor([&] { return p.core->SSServer().peerCount() == i + 1; }));
        now += 10;
    }
    p.send(*peers.front(), frame("reset pos"), 1); // the first is the oldest, but it just commanded
    auto extra = p.connectPeer();
    EXPECT_TRUE(waitFor([&] { return peers[1]->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(p.core->SSServer().peerCount(), ControlPort::kMaxPeers);
    EXPECT_TRUE(p.operLog().contains("all 16 places taken")) << p.operLog().constData();
    p.send(*extra, frame("reset mis"), 2);
    p.send(*peers.front(), frame("reset data"), 3);
    EXPECT_EQ(p.runner->starts().size(), 3);
    for (std::size_t i = 2; i < peers.size(); ++i)
        EXPECT_EQ(peers[i]->state(), QAbstractSocket::ConnectedState) << i;
}

// A frame only keeps its peer when it is a command that acts: peers sending unknown texts, a
// "contrl" digit that names no action or empty frames are closed idleMs after they connected, however
// often they send; a peer that commands stays.
TEST(ControlPort, OnlyACommandThatActsKeepsItsPeer)
{
    Port p;
    qint64 now = 1000;
    p.core->SSServer().setClock([&] { return now; });
    p.runner->run(kPos);
    p.runner->run(kMis); // "try conn" then changes nothing, but it is a command
    const QList<QByteArray> frames{frame("x"), frame("contrl0"), frame(""), frame("try conn")};
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < frames.size(); ++i)
        peers.push_back(p.connectPeer());
    ASSERT_TRUE(waitFor([&] { return p.core->SSServer().peerCount() == frames.size(); }));
    for (int round = 1; round <= 3; ++round) { // every 2 s, for 6 s
        now += 2000;
        for (int i = 0; i < frames.size(); ++i) {
            peers[i]->write(frames[i]);
            peers[i]->flush();
        }
        // Three frames with a text each per round are logged (the empty one is skipped).
        EXPECT_TRUE(waitFor([&] { return p.operLog().count("control command") >= 3 * round; }));
        p.core->SSServer().sweep();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitFor([&] { return peers[i]->state() == QAbstractSocket::UnconnectedState; }))
            << frames[i].mid(2).constData();
    EXPECT_EQ(peers[3]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(p.core->SSServer().peerCount(), 1);
    EXPECT_TRUE(p.operLog().contains("no command for 5000 ms")) << p.operLog().constData();
}

// Sixteen local peers each send a one-byte unknown command every 2 s and connect again whenever they
// are closed; the operator's "reset pos", sent once a round, is obeyed every time.
TEST(ControlPort, AnOperatorGetsThroughWhileSixteenPeersHoldThePort)
{
    Port p;
    qint64 now = 1000;
    p.core->SSServer().setClock([&] { return now; });
    std::vector<std::unique_ptr<QTcpSocket>> hostile;
    for (int i = 0; i < ControlPort::kMaxPeers; ++i)
        hostile.push_back(p.connectPeer());
    constexpr int kRounds = 8;
    int obeyed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        now += 2000;
        for (auto& peer : hostile) {
            peer->write(frame("\x01"));
            peer->flush();
        }
        // Those closed come back at once, with their byte: every place is taken again.
        ASSERT_TRUE(waitFor([&] {
            for (auto& peer : hostile)
                if (peer->state() == QAbstractSocket::UnconnectedState) {
                    peer = p.connectPeer();
                    peer->write(frame("\x01"));
                    peer->flush();
                }
            return p.core->SSServer().peerCount() == ControlPort::kMaxPeers;
        }));
        p.core->SSServer().sweep();
        auto operatorPeer = p.connectPeer();
        operatorPeer->write(frame("reset pos"));
        operatorPeer->flush();
        if (waitFor([&] { return p.runner->starts().size() == obeyed + 1; }, 3000))
            ++obeyed;
    }
    EXPECT_EQ(obeyed, kRounds);
    RecordProperty("operatorCommandsObeyed", obeyed);
}

// Sixteen peers that send nothing would hold every place for good: each is closed once it has gone
// idleMs without a complete frame, and the port takes commands again.
TEST(ControlPort, SilentPeersAreClosedAndThePortServesAgain)
{
    Port p;
    ControlPort::Limits limits;
    limits.idleMs = 1000;
    p.core->SSServer().setLimits(limits);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < ControlPort::kMaxPeers; ++i)
        silent.push_back(p.connectPeer());
    ASSERT_TRUE(waitFor([&] { return p.core->SSServer().peerCount() == ControlPort::kMaxPeers; }));
    EXPECT_TRUE(waitFor([&] { return p.core->SSServer().peerCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return silent.front()->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(p.operLog().contains("no command for 1000 ms")) << p.operLog().constData();
    // The closes used up this address's log lines for the minute; the command is logged all the same.
    auto peer = p.connectPeer();
    p.send(*peer, frame("reset pos"), 1);
    EXPECT_EQ(p.runner->starts().size(), 1);
}

// A frame announced far beyond the longest command would swallow the peer's later frames without a
// word: the peer is closed, and that is logged.
TEST(ControlPort, FrameFarBeyondTheLongestCommandClosesItsPeer)
{
    Port p;
    auto peer = p.connectPeer();
    peer->write(QByteArray("\xff\xff") + "reset pos");
    peer->flush();
    EXPECT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(p.operLog().contains("a frame of 65535 bytes announced")) << p.operLog().constData();
    EXPECT_TRUE(p.runner->starts().isEmpty());
}

// 300 kB of frames from one peer: at most framesPerSecond of them are obeyed, the log gets a bounded
// number of lines and one summary when the window ends, and the event loop is never held for long.
TEST(ControlPort, FloodIsBoundedInCommandsLogAndLoopTime)
{
    Port p;
    qint64 now = 1000;
    p.core->SSServer().setClock([&] { return now; });
    QByteArray flood;
    for (int i = 0; i < 20; ++i)
        flood += frame("reset pos");
    while (flood.size() < 300 * 1024)
        flood += frame("x");
    const qint64 before = p.operLog().size();

    // A 5 ms timer: the longest gap between its ticks is the longest the loop was held.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    auto peer = p.connectPeer();
    sinceTick.start();
    ticker.start();
    peer->write(flood);
    ASSERT_TRUE(waitFor([&] { return peer->bytesToWrite() == 0; }, 10000));
    waitFor([] { return false; }, 2000); // the rest is read a slice at a time
    ticker.stop();

    EXPECT_EQ(p.runner->starts().size(), ControlPort::Limits().framesPerSecond);
    const QByteArray lines = p.operLog().mid(before);
    // The obeyed commands, and the first dropped ones in full; nothing of the rest.
    EXPECT_EQ(lines.count("\"reset pos\""),
              ControlPort::Limits().framesPerSecond + ControlPortLog::Limits().linesPerWindow)
        << lines.constData();
    EXPECT_FALSE(lines.contains("\"x\"")) << lines.constData();
    EXPECT_LT(lines.size(), 4096);
    EXPECT_LT(longestGap, 1000);
    RecordProperty("logBytes", static_cast<int>(lines.size()));
    RecordProperty("longestLoopGapMs", static_cast<int>(longestGap));

    now += ControlPortLog::Limits().windowMs;
    p.core->SSServer().sweep();
    const QByteArray summary = p.operLog().mid(before + lines.size());
    EXPECT_EQ(summary.count("more lines left out"), 1) << summary.constData();
    EXPECT_TRUE(summary.contains("frames over the rate")) << summary.constData();
}

TEST(ControlPort, OffMeansNothingListens)
{
    Port p("[Ftp]\r\nIsReceiveMsg=0\r\n");
    EXPECT_FALSE(p.core->SSServer().isListening());
}

TEST(ControlPort, FailureToListenIsLogged)
{
    Port p;
    const quint16 taken = p.core->SSServer().serverPort();
    FakeView view;
    ConsoleCore second(view, p.clock, p.runner);
    second.setControlPortNumber(taken);
    second.systemPage().setCBIsMsg(true);
    EXPECT_FALSE(second.SSServer().isListening());
    EXPECT_TRUE(
        p.operLog().contains(QByteArray("cannot listen on 127.0.0.1 port " + QByteArray::number(taken))))
        << p.operLog().constData();
}

TEST(ControlAllowList, Table)
{
    struct Case
    {
        const char* name;
        QString setting;
        QString peer;
        bool allowed;
    };
    const QList<Case> cases = {
        {"loopback, no setting", "", "127.0.0.1", true},
        {"IPv6 loopback", "", "::1", true},
        {"other, no setting", "", "192.168.1.20", false},
        {"listed address", "192.168.1.20", "192.168.1.20", true},
        {"address not listed", "192.168.1.20", "192.168.1.21", false},
        {"CIDR inside", "10.0.0.0/8", "10.20.30.40", true},
        {"CIDR outside", "10.0.0.0/8", "11.0.0.1", false},
        {"IPv4-mapped IPv6", "192.168.1.20", "::ffff:192.168.1.20", true},
        {"IPv4-mapped IPv6 in CIDR", "10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"listed in mapped form", "::ffff:192.168.1.20", "192.168.1.20", true},
        {"listed in mapped form, mapped peer", "::ffff:192.168.1.20", "::ffff:192.168.1.20", true},
        {"mapped block", "::ffff:10.0.0.0/104", "10.20.30.40", true},
        {"mapped block outside", "::ffff:10.0.0.0/104", "11.0.0.1", false},
        {"several, comma and semicolon", "1.2.3.4, 10.0.0.0/8; 5.6.7.8", "5.6.7.8", true},
        {"a name is no entry", "shop-pc", "192.168.1.20", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ControlAllowList::parse(c.setting).allows(QHostAddress(c.peer)), c.allowed);
    }
    QStringList rejected;
    const ControlAllowList list =
        ControlAllowList::parse(QStringLiteral("shop-pc; 10.0.0.0/40; 1.2.3.4"), &rejected);
    EXPECT_EQ(rejected, (QStringList{QStringLiteral("shop-pc"), QStringLiteral("10.0.0.0/40")}));
    EXPECT_TRUE(list.hasEntries());
    EXPECT_FALSE(ControlAllowList::parse(QStringLiteral("x")).hasEntries());
}

TEST(ControlPort, LoggedTextIsEscapedAndCutOnAWholeEscape)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        QString logged;
    };
    const QList<Case> cases = {
        {"plain", "reset pos", QStringLiteral("reset pos")},
        {"line break and backslash", "a\nb\\", QStringLiteral("a\\x0ab\\x5c")},
        {"high bytes", "\xc4\xe3", QStringLiteral("\\xc4\\xe3")},
        {"long plain text cut at 64", QByteArray(100, 'a'), QString(64, QLatin1Char('a'))},
        // 62 plain characters leave room for no whole escape: the cut comes before it.
        {"escape across the cut", QByteArray(62, 'a') + "\x01", QString(62, QLatin1Char('a'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ControlPort::escapeForLog(c.text), c.logged);
    }
}

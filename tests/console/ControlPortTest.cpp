// The control port end to end on 127.0.0.1: frames sent by a real socket, the actions they cause
// (recorded by the fake runner and the dry-run system control), frames split and joined, the peer
// cap, the allow-list, the log of every command, and the peers that try to lock or flood the port
// (silent, announcing a huge frame, sending hundreds of kilobytes).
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
    };
    const QList<Case> cases = {
        {"reset pos", "reset pos", {}, {kPos}, {}},
        {"trailing blank", "reset pos ", {}, {}, {}},
        {"capitals", "RESET POS", {}, {}, {}},
        {"reset ip", "reset ip", {}, {QStringLiteral("NvIpServer.exe")}, {}},
        {"reset mis", "reset mis", {}, {kMis}, {}},
        {"reset data", "reset data", {}, {QStringLiteral("NvsoftDataServer.exe")}, {}},
        {"try conn, both run", "try conn", {kPos, kMis}, {}, {}},
        {"try conn, back-office stopped", "try conn", {kPos}, {kMis}, {}},
        {"try conn, store stopped", "try conn", {kMis}, {kPos}, {}},
        {"try conn, both stopped", "try conn", {}, {kPos, kMis}, {}},
        {"reset computer", "reset computer", {}, {}, "reboot\n"},
        {"contrl4", "contrl4", {}, {}, "reboot\n"},
        {"contrl3 and more", "contrl3xyz", {}, {}, "poweroff\n"},
        {"contrl alone", "contrl", {}, {}, {}},
        {"contrlx", "contrlx", {}, {}, {}},
        {"close computer", "close computer", {}, {}, "poweroff\n"},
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
        // Every command is logged with its peer.
        const QByteArray log = p.operLog();
        EXPECT_TRUE(log.contains(
            QByteArray("\"" + c.text + "\" from 127.0.0.1 port " + QByteArray::number(peer->localPort()))))
            << log.constData();
    }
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

TEST(ControlPort, SeventeenthPeerIsClosed)
{
    Port p;
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 16; ++i)
        peers.push_back(p.connectPeer());
    ASSERT_TRUE(waitFor([&] { return p.core->SSServer().peerCount() == 16; }));
    auto extra = p.connectPeer();
    EXPECT_TRUE(waitFor([&] { return extra->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(p.operLog().contains("already 16 peers")) << p.operLog().constData();
    // The others still work.
    p.send(*peers.back(), frame("reset pos"), 1);
    EXPECT_EQ(p.runner->starts().size(), 1);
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
    EXPECT_TRUE(p.operLog().contains("no complete frame for 1000 ms")) << p.operLog().constData();
    // (The closes used up this address's log lines for the minute: the command is obeyed unlogged.)
    auto peer = p.connectPeer();
    peer->write(frame("reset pos"));
    EXPECT_TRUE(waitFor([&] { return p.runner->starts().size() == 1; }));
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
    // The obeyed commands and the first dropped ones, in full; nothing of the rest.
    EXPECT_EQ(lines.count("\"reset pos\""), ControlPortLog::Limits().linesPerWindow) << lines.constData();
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

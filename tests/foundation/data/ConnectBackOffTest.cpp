// The pause after a SQL Server that does not answer: calls within it fail at once with the message of
// the attempt that went unanswered, the first call after it tries again, and a server that refuses
// (answers at once) is tried by every call as before. Against a host on 127.0.0.1 that never
// answers (each attempt waits the one-second login time-out) and a port nothing listens on; the
// pause's clock is the test's, moved forward instead of waited.
#include "foundation/data/ConnectBackOff.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "tests/support/TempAppDir.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nv;

namespace {

// A host on 127.0.0.1 that does not answer: a listening socket whose queue of connections is full
// (backlog 0, one connection waiting that nobody accepts), so the system drops every new attempt's
// first packet, as for a machine that is switched off. A client's connect waits its whole time-out.
class SilentHost
{
public:
    ~SilentHost()
    {
        for (int fd : {m_filler, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    bool listen(quint16 port = 0)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0)
            return false;
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        return ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// A port of 127.0.0.1 that nothing listens on: a connect is refused at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

class SqlServerBackOff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SharedConnection::setBackOffClockForTesting(
            [this] { return QDeadlineTimer::current(Qt::PreciseTimer).deadline() + m_moved.load(); });
        SetDataMessageHandler([](int, const QString&) {});
        resetConnectSettings();
        ConnectRec.UserSqlType = QStringLiteral("mssql");
        ConnectRec.SqlConWay = 0;
        ConnectRec.TimeOut = 1;
        ConnectRec.User = QStringLiteral("sa");
        ConnectRec.Pass = QStringLiteral("Pw-back");
        m_shop = QStringLiteral("Shop/") + ConnectRec.Pass;
    }
    void TearDown() override
    {
        DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        SetDataMessageHandler({});
        resetConnectSettings();
        SharedConnection::setBackOffClockForTesting({});
    }

    bool connect(quint16 port)
    {
        ConnectRec.Server = QStringLiteral("127.0.0.1,%1").arg(port);
        m_module = std::make_unique<TDmPulic>(false);
        return m_module->ConnectDatabase(QStringLiteral("sql"));
    }

    struct Failure
    {
        QString message;
        qint64 ms = -1;
    };
    // A call's database switch, which must fail: its message and how long it took.
    Failure failedCall()
    {
        QElapsedTimer timer;
        timer.start();
        try {
            UseDatabase(m_shop);
            ADD_FAILURE() << "the switch ran with no server";
            return {};
        } catch (const DatabaseError& e) {
            return {e.message(), timer.elapsed()};
        }
    }

    void movePastThePause() { m_moved += ConnectBackOff::pauseMs; }

    test::TempAppDir m_dir;
    std::unique_ptr<TDmPulic> m_module;
    QString m_shop;
    std::atomic<qint64> m_moved{0};
};

} // namespace

TEST_F(SqlServerBackOff, AfterAnUnansweredAttemptCallsFailAtOnceUntilThePauseEnds)
{
    SilentHost host;
    ASSERT_TRUE(host.listen());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(connect(host.port()));
    EXPECT_GE(timer.elapsed(), 900) << "the attempt waits the login time-out";

    // Within the pause: no attempt (it would wait a second), the server named.
    const Failure paused = failedCall();
    EXPECT_LT(paused.ms, 500);
    EXPECT_TRUE(paused.message.startsWith(
        QStringLiteral("SQL Server 127.0.0.1,%1: no connection (").arg(host.port())))
        << paused.message.toStdString();
    EXPECT_FALSE(paused.message.contains(ConnectRec.Pass));

    // After it: the next call tries again (and waits again); the calls after that fail at once with
    // the same message.
    movePastThePause();
    const Failure tried = failedCall();
    EXPECT_GE(tried.ms, 900);
    const Failure pausedAgain = failedCall();
    EXPECT_LT(pausedAgain.ms, 500);
    EXPECT_EQ(pausedAgain.message, tried.message);
}

TEST_F(SqlServerBackOff, AServerThatRefusesIsTriedByEveryCall)
{
    const quint16 port = closedPort();
    EXPECT_FALSE(connect(port));
    const Failure refused = failedCall();
    EXPECT_LT(refused.ms, 900);
    EXPECT_TRUE(refused.message.contains(QStringLiteral("127.0.0.1,%1").arg(port)))
        << refused.message.toStdString();

    // A host there that does not answer now: the very next call tries it (and waits), no clock moved.
    SilentHost host;
    ASSERT_TRUE(host.listen(port));
    EXPECT_GE(failedCall().ms, 900);
}

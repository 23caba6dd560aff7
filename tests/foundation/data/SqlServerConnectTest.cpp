// Connecting to a SQL Server that does not answer: the connect ends within the [DataBase] TimeOut,
// whatever the server does wrong (accepts and stays silent, answers something else, closes at once,
// refuses, or answers the pre-login and then hangs in the login), and the failure names the server.
// A process connection and a pooled module's connection both end in time, and every call on a module
// that cannot connect fails with the usual message in time, instead of freezing the till behind it.
// The bad servers are loopback listeners of the test's own; the good road runs against the TDS test
// peer (skipped without it).
#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/DataPacket.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/DatabaseError.h"
#include "foundation/data/ModuleConnection.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/TDmPulic.h"
#include "foundation/data/TdsPrelogin.h"
#include "tests/support/TdsPeer.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace nv;

namespace {

// A server's pre-login answer as a server sends it (version 11.0, no encryption), written out here
// rather than built by the code under test.
const unsigned char PreloginAnswer[] = {
    0x04, 0x01, 0x00, 0x2b, 0x00, 0x00, 0x01, 0x00,             // reply packet, 43 bytes
    0x00, 0x00, 0x1a, 0x00, 0x06, 0x01, 0x00, 0x20, 0x00, 0x01, // VERSION, ENCRYPTION
    0x02, 0x00, 0x21, 0x00, 0x01, 0x03, 0x00, 0x22, 0x00, 0x00, // INSTOPT, THREADID
    0x04, 0x00, 0x22, 0x00, 0x01, 0xff,                         // MARS, end
    0x0b, 0x00, 0x08, 0x34, 0x00, 0x00, 0x02, 0x00, 0x00};      // the values

// A loopback listener that misbehaves as a broken server does. Each accepted connection is kept
// open (unless the behaviour closes it) until the listener ends.
class BadServer
{
public:
    enum class Behaviour
    {
        Silent,            // accepts and never writes
        Garbage,           // answers the request with something that is not TDS
        CloseAtOnce,       // closes each connection as soon as it is accepted
        PreloginThenSilent // answers the pre-login, then never answers the login
    };

    explicit BadServer(Behaviour behaviour) : m_behaviour(behaviour)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~BadServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted; }

    // A port nobody listens on: bound, then let go.
    static quint16 refusingPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            switch (m_behaviour) {
            case Behaviour::Silent:
                break;
            case Behaviour::CloseAtOnce:
                ::close(fd);
                continue;
            case Behaviour::Garbage:
                if (readSome(fd)) {
                    const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    (void)!::write(fd, reply, sizeof reply - 1);
                }
                break;
            case Behaviour::PreloginThenSilent:
                if (readSome(fd))
                    (void)!::write(fd, PreloginAnswer, sizeof PreloginAnswer);
                break;
            }
            m_connections.push_back(fd);
        }
    }

    // Waits (a while) for the client's first bytes and takes them.
    bool readSome(int fd)
    {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0)
            return false;
        char buffer[4096];
        return ::read(fd, buffer, sizeof buffer) > 0;
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_connections; // the serving thread's until it is joined
    std::thread m_thread;
};

struct BadCase
{
    const char* name;
    BadServer::Behaviour behaviour;
    bool refuses;
    const char* says; // a part of the message
};

const BadCase BadCases[] = {
    {"accepts and never answers", BadServer::Behaviour::Silent, false, "did not answer the login within 1 s"},
    {"answers garbage", BadServer::Behaviour::Garbage, false, "not a SQL Server's answer"},
    {"closes at once", BadServer::Behaviour::CloseAtOnce, false, "closed the connection"},
    {"refuses", BadServer::Behaviour::Silent, true, "cannot connect"},
};

// Well under the minutes a hung login took, with room for a loaded machine.
constexpr qint64 WithinOneSecondTimeOut = 3500;

} // namespace

TEST(TdsPrelogin, ServerThatDoesNotAnswerIsToldWithinTheTimeOut)
{
    for (const BadCase& c : BadCases) {
        SCOPED_TRACE(c.name);
        BadServer server(c.behaviour);
        ASSERT_NE(server.port(), 0);
        const quint16 port = c.refuses ? BadServer::refusingPort() : server.port();
        QElapsedTimer timer;
        timer.start();
        QString error;
        EXPECT_FALSE(TdsPrelogin::check(QStringLiteral("127.0.0.1"), port, 1000, &error));
        EXPECT_LT(timer.elapsed(), WithinOneSecondTimeOut);
        EXPECT_TRUE(error.contains(QStringLiteral("127.0.0.1 port %1").arg(port))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

TEST(TdsPrelogin, AnswerIsTakenFromAServerAndFromTheTestPeer)
{
    BadServer answering(BadServer::Behaviour::PreloginThenSilent);
    QString error;
    EXPECT_TRUE(TdsPrelogin::check(QStringLiteral("127.0.0.1"), answering.port(), 2000, &error))
        << error.toStdString();

    if (test::TdsPeer::script().isEmpty())
        GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
    test::TdsPeer peer;
    ASSERT_TRUE(peer.start(&error)) << error.toStdString();
    EXPECT_TRUE(TdsPrelogin::check(QStringLiteral("127.0.0.1"), peer.port(), 5000, &error))
        << error.toStdString();
}

namespace {

class SqlServerConnect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetConnectSettings();
        ConnectRec.UserSqlType = QStringLiteral("mssql");
        ConnectRec.SqlConWay = 0;
        ConnectRec.TimeOut = 1;
        ConnectRec.User = QStringLiteral("sa");
        ConnectRec.Pass = QStringLiteral("Pw-connect");
        setDataMessageHandler([this](int, const QString& text) { m_boxes << text; });
    }
    void TearDown() override
    {
        DataLock::run([] { SharedConnection::close(); });
        m_module.reset();
        setDataMessageHandler({});
        resetConnectSettings();
    }

    test::TempAppDir m_dir;
    std::unique_ptr<TDmPulic> m_module;
    QStringList m_boxes;
};

} // namespace

// The process connects, then a pooled module's calls: each fails within the time-out, names the
// server, and the module tries again at its next call (it does not keep the first failure).
TEST_F(SqlServerConnect, HungServerFailsTheConnectAndEveryModuleCallWithinTheTimeOut)
{
    const BadCase hung[] = {
        BadCases[0],
        {"answers the pre-login, then hangs in the login", BadServer::Behaviour::PreloginThenSilent, false,
         ""},
    };
    for (const BadCase& c : hung) {
        SCOPED_TRACE(c.name);
        BadServer server(c.behaviour);
        ConnectRec.Server = QStringLiteral("127.0.0.1,%1").arg(server.port());
        m_boxes.clear();
        QElapsedTimer timer;
        timer.start();
        m_module = std::make_unique<TDmPulic>(false);
        EXPECT_FALSE(m_module->ConnectDatabase(QStringLiteral("sql")));
        EXPECT_LT(timer.elapsed(), WithinOneSecondTimeOut);
        EXPECT_EQ(m_boxes, QStringList{QStringLiteral("(sql:%1)数据库连接失败！").arg(ConnectRec.Server)});

        ModuleConnection connection;
        ModuleConnection::Scope scope(connection);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call);
            const int acceptedBefore = server.accepted();
            timer.restart();
            try {
                UseDatabase(QStringLiteral("master/") + ConnectRec.Pass);
                ADD_FAILURE() << "the switch ran on a server that does not answer";
            } catch (const DatabaseError& e) {
                EXPECT_TRUE(e.message().startsWith(
                    QStringLiteral("SQL Server %1: no connection (").arg(ConnectRec.Server)))
                    << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.message().toStdString();
                EXPECT_FALSE(e.message().contains(ConnectRec.Pass));
            }
            EXPECT_LT(timer.elapsed(), WithinOneSecondTimeOut);
            EXPECT_GT(server.accepted(), acceptedBefore) << "the call did not try to connect again";
        }
        DataLock::run([] { SharedConnection::close(); });
    }
}

// The good road: through the check and the driver to the TDS test peer, on a module's connection.
TEST_F(SqlServerConnect, ServerThatAnswersIsConnectedAsBefore)
{
    if (test::TdsPeer::script().isEmpty())
        GTEST_SKIP() << "no TDS test peer at " << test::TdsPeer::scriptLookedFor().toStdString();
    test::TdsPeer peer(QStringLiteral("sa"), ConnectRec.Pass);
    QString error;
    ASSERT_TRUE(peer.createDatabase(QStringLiteral("Shop"),
                                    {QStringLiteral("create table goods(id int primary key, name text)"),
                                     QStringLiteral("insert into goods values(1, 'tea')")},
                                    &error))
        << error.toStdString();
    ASSERT_TRUE(peer.start(&error)) << error.toStdString();
    ConnectRec.TimeOut = 5;
    ConnectRec.Server = peer.server();
    m_module = std::make_unique<TDmPulic>(false);
    ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));

    ModuleConnection connection;
    ModuleConnection::Scope scope(connection);
    QVariant data;
    GetLargeDataLocal(QStringLiteral("Shop/") + ConnectRec.Pass, QStringLiteral("select name from goods"), -1,
                      data);
    ASSERT_EQ(data.metaType().id(), QMetaType::QByteArray);
    const DataPacket packet = DataPacket::fromBytes(data.toByteArray());
    ASSERT_EQ(packet.rowCount(), 1);
    EXPECT_EQ(packet.value(0, 0).toString(), QStringLiteral("tea"));
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(peer.log().contains(QStringLiteral("login7"))) << "the driver logged in after the check";
}

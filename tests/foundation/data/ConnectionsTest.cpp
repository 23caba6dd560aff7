// Opening the connection: the SQL Server connection string (quoting, server forms, login kinds),
// TDmPulic.ConnectDatabase by kind (the embedded engine, "client" through a socket connection, its
// failures), and the statement objects' one form of failure.
#include "SqliteFixture.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/data/DbConnections.h"
#include "foundation/data/SilentAbort.h"
#include "foundation/data/TexecMssql.h"
#include "foundation/data/TopenMsSql.h"
#include "tests/support/LogLines.h"

#include <QSqlQuery>

using namespace nv;

namespace {

// A socket connection that records what it was asked and answers from a script.
class FakeSocket : public SocketConnection
{
public:
    // Shared by the test and every FakeSocket the factory makes, so the records outlive the module
    // that owns the socket and can still be checked after that module is destroyed.
    struct Log
    {
        // One "host:port clsid progid" entry per connect attempt, failing ones included.
        QStringList connects;
        QStringList calls;
        // When set, every connect records itself and then throws, as a refused connection would.
        bool failConnect = false;
        // Returned unchanged by every invoke, whatever the method or arguments.
        QVariant answer;
    };
    // Holds the log by shared ownership, so the test keeps its copy after the module drops the
    // socket.
    explicit FakeSocket(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void connect(const QString& host, quint16 port, const QString& clsid, const QString& progid) override
    {
        // Recorded before the failure check, so a refused attempt is still counted in connects.
        m_log->connects << QStringLiteral("%1:%2 %3 %4").arg(host).arg(port).arg(clsid, progid);
        if (m_log->failConnect)
            throw std::runtime_error("connection refused");
        // Only a connect that did not throw marks the socket connected, and isConnected reports
        // just this flag.
        m_connected = true;
    }
    void disconnect() override { m_connected = false; }
    bool isConnected() const override { return m_connected; }
    QVariant invoke(const QString& method, const QVariantList& args) override
    {
        QStringList texts;
        for (const QVariant& a : args)
            texts << a.toString();
        // Each argument goes through toString and the results are joined with commas, so
        // invoke("Open", {1, "a"}) logs "Open(1,a)".
        m_log->calls << method + QLatin1Char('(') + texts.join(QLatin1Char(',')) + QLatin1Char(')');
        return m_log->answer;
    }

private:
    std::shared_ptr<Log> m_log;
    // Starts false; disconnect sets it back to false.
    bool m_connected = false;
};

} // namespace

TEST(MsConnectString, ValuesAreBraceQuotedAndServerFormsResolved)
{
    struct Case
    {
        const char* kind;
        const char* server;
        const char* pass;
        const char* expected;
    } cases[] = {
        {"sql", ".", "",
         "DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={1433};DATABASE={Master};UID={sa};APP={Nvsoft};"
         "ClientCharset=UTF-8;Timeout=10"},
        {"sql", "db.example,1500", "a;b}c",
         "DRIVER={FreeTDS};SERVER={db.example};PORT={1500};DATABASE={Master};UID={sa};PWD={a;b}}c};APP={"
         "Nvsoft};"
         "ClientCharset=UTF-8;Timeout=10"},
        {"sql", ".\\SHOP", "x",
         "DRIVER={FreeTDS};SERVER={127.0.0.1\\SHOP};DATABASE={Master};UID={sa};PWD={x};APP={Nvsoft};"
         "ClientCharset=UTF-8;Timeout=10"},
        {"sqlWindow", "(local)", "ignored",
         "DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={1433};DATABASE={Master};Trusted_Connection=Yes;APP={"
         "Nvsoft};"
         "ClientCharset=UTF-8;Timeout=10"},
        {"mdb", ".", "", ""},
    };
    // The trace prints kind and server, so a failing row can be told apart from the others.
    for (const auto& c : cases)
        EXPECT_EQ(msConnectString(QString::fromLatin1(c.kind), QString::fromLatin1(c.server),
                                  QStringLiteral("Master"), QStringLiteral("sa"), QString::fromLatin1(c.pass),
                                  10),
                  QString::fromLatin1(c.expected))
            << c.kind << " " << c.server;
    // A statement is never left without a time-out: no TimeOut (0, as with no Sys.ini) gives 10 s.
    for (const auto& [timeOut, expected] :
         {std::pair{0, "Timeout=10"}, {-1, "Timeout=10"}, {45, "Timeout=45"}})
        EXPECT_TRUE(msConnectString(QStringLiteral("sql"), QStringLiteral("."), QStringLiteral("Master"),
                                    QStringLiteral("sa"), QString(), timeOut)
                        .endsWith(QLatin1String(expected)))
            << timeOut;
}

using Connections = nv::test::SqliteFixture;

// The fixture's module connects with kind "sql". The Shop set beforehand is replaced by Master,
// both in ConnectRec and in the database the shared SQLite connection reports. MsMode, local mode
// and the SQL dialect are set, and ADO mode is not.
TEST_F(Connections, EmbeddedEngineConnectsOnMasterWhateverTheIniDatabase)
{
    ConnectRec.DataBase = QStringLiteral("Shop");
    ASSERT_TRUE(m_module->ConnectDatabase(QStringLiteral("sql")));
    EXPECT_EQ(ConnectRec.DataBase, QStringLiteral("Master"));
    EXPECT_TRUE(ConnectRec.DbOnline);
    EXPECT_TRUE(MsMode);
    EXPECT_TRUE(IsLocalMode());
    EXPECT_FALSE(IsAdoMode());
    EXPECT_EQ(SqlDialect, QStringLiteral("SQL"));
    // The current SQLite database is read inside DataLock::run, and the lambda's result is what
    // gets compared.
    EXPECT_EQ(DataLock::run([] { return SharedConnection::currentSqliteDatabase(); }),
              QStringLiteral("Master"));
}

// With NoConnect set, connecting returns false and DbOnline stays false, but DbPassword still
// holds the value the fixture gave it.
TEST_F(Connections, NoConnectRefusesEveryOpener)
{
    ConnectRec.NoConnect = true;
    EXPECT_FALSE(m_module->ConnectDatabase(QStringLiteral("sql")));
    EXPECT_FALSE(ConnectRec.DbOnline);
    EXPECT_EQ(DbPassword, QStringLiteral("pa/ss")); // the password is still set
}

// A factory that hands out FakeSockets sharing one log replaces the real socket connection. Host
// and port come from ConnectRec. With UserKind "Pos" the module connects to the Pos pooler. With
// an empty UserKind a second connect on the same module goes to the Mis pooler, as the two log
// entries show in order.
TEST_F(Connections, ClientKindConnectsToThePoolerOfTheUserKind)
{
    auto log = std::make_shared<FakeSocket::Log>();
    setSocketConnectionFactory([log] { return std::make_unique<FakeSocket>(log); });
    ConnectRec.ClientHost = QStringLiteral("10.0.0.5");
    ConnectRec.Port = QStringLiteral("899");
    {
        // Kept in its own scope so the module's destructor runs before the checks that follow the
        // block.
        TDmPulic module(false);
        UserRec.UserKind = QStringLiteral("Pos");
        EXPECT_TRUE(module.ConnectDatabase(QStringLiteral("client")));
        EXPECT_TRUE(RemoteMode);
        EXPECT_FALSE(IsLocalMode());
        // While connected, the process-wide socket connection is the module's own.
        EXPECT_EQ(GetSocketConnection(), module.Scn());
        UserRec.UserKind.clear();
        // The same module connects again after UserKind is cleared, which adds the second log
        // entry.
        EXPECT_TRUE(module.ConnectDatabase(QStringLiteral("client")));
    }
    EXPECT_EQ(
        log->connects,
        (QStringList{
            QStringLiteral("10.0.0.5:899 {89CC4073-3D56-46C7-96F1-668FD9FB37C8} NvsoftPosServer.NVPosPooler"),
            QStringLiteral(
                "10.0.0.5:899 {5D0377E7-EBFE-434E-AE49-6B2EA5E51DD3} NvsoftMisServer.NVMisPooler")}));
    // Once the module is gone, no socket connection is left registered.
    EXPECT_EQ(GetSocketConnection(), nullptr);
    // Putting back an empty factory keeps later tests from getting FakeSockets.
    setSocketConnectionFactory({});
}

// Both attempts fail. The first is refused by the socket. The second has the port "89x", which is
// no number, so it never reaches connect. Neither attempt replaces the DbPassword set beforehand
// with the new ConnectRec.Pass, or clears DbOnline. Each failure shows the same message once.
TEST_F(Connections, FailedClientConnectLeavesPasswordAndOnlineFlag)
{
    auto log = std::make_shared<FakeSocket::Log>();
    log->failConnect = true;
    setSocketConnectionFactory([log] { return std::make_unique<FakeSocket>(log); });
    ConnectRec.ClientHost = QStringLiteral("10.0.0.5");
    ConnectRec.Port = QStringLiteral("899");
    DbPassword = QStringLiteral("before");
    ConnectRec.DbOnline = true;
    {
        TDmPulic module(false);
        // Set after the module is built, so a successful connect could have taken this password.
        ConnectRec.Pass = QStringLiteral("after");
        EXPECT_FALSE(module.ConnectDatabase(QStringLiteral("client")));
        // Not a number, so this attempt fails before any socket is asked to connect.
        ConnectRec.Port = QStringLiteral("89x");
        EXPECT_FALSE(module.ConnectDatabase(QStringLiteral("client")));
    }
    EXPECT_EQ(DbPassword, QStringLiteral("before"));
    EXPECT_TRUE(ConnectRec.DbOnline);
    EXPECT_EQ(log->connects.size(), 1); // a port that is not a number is not tried
    // Two identical messages, one per failed attempt, even though the second never touched the
    // socket.
    EXPECT_EQ(messages(), (QStringList{QStringLiteral("1:连接远程服务器失败，请重新尝试！"),
                                       QStringLiteral("1:连接远程服务器失败，请重新尝试！")}));
    setSocketConnectionFactory({});
}

// No ClientHost is given here, so the "client" kind counts as connected without asking any socket
// to connect.
TEST_F(Connections, EmptyClientHostIsTrueWithoutConnecting)
{
    auto log = std::make_shared<FakeSocket::Log>();
    setSocketConnectionFactory([log] { return std::make_unique<FakeSocket>(log); });
    TDmPulic module(false);
    EXPECT_TRUE(module.ConnectDatabase(QStringLiteral("client")));
    EXPECT_TRUE(log->connects.isEmpty());
    setSocketConnectionFactory({});
}

// A kind ConnectDatabase does not handle returns false, leaves the database offline and leaves
// DbPassword as the fixture set it.
TEST_F(Connections, UnknownKindConnectsNothing)
{
    EXPECT_FALSE(m_module->ConnectDatabase(QStringLiteral("excel")));
    EXPECT_FALSE(ConnectRec.DbOnline);
    EXPECT_EQ(DbPassword, QStringLiteral("pa/ss"));
}

// [DataBase] UserSqlType picks the engine by name in any letter case; a name it does not know
// connects nothing and says so naming the file and key, instead of falling back to SQL Server.
TEST_F(Connections, TheStoredDatabaseKindMustBeAKnownOne)
{
    // "SQLite" and " sqlite " both connect, so letter case and surrounding spaces do not matter.
    // The misspelt "sqllite" and "access" must fail.
    const struct
    {
        const char* stored;
        bool connects;
    } cases[] = {{"SQLite", true}, {" sqlite ", true}, {"sqllite", false}, {"access", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // messages() accumulates across iterations, so only what was added since this count
        // belongs to the current case.
        const qsizetype shownBefore = messages().size();
        // Made anew each iteration, so matching sees only the log lines of this case.
        test::LogLines log;
        ConnectRec.UserSqlType = QString::fromLatin1(c.stored);
        EXPECT_EQ(m_module->ConnectDatabase(QStringLiteral("sql")), c.connects);
        EXPECT_EQ(ConnectRec.DbOnline, c.connects);
        const QStringList shown = messages().mid(shownBefore);
        if (c.connects) {
            EXPECT_TRUE(shown.isEmpty());
            continue;
        }
        // Built from the stored text as given, with the known names listed in the message.
        const QString named =
            QStringLiteral("Sys.ini [DataBase] UserSqlType \"%1\" is not known (mssql, sql, sqlite)")
                .arg(QString::fromLatin1(c.stored));
        // The refusal must be shown exactly once, logged exactly once and written to the operation
        // log.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(named)) << shown[0].toStdString();
        EXPECT_EQ(log.matching(named).size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(operLog().contains(named.toUtf8())) << operLog().constData();
        // Nothing about a SQL Server login it never tried.
        EXPECT_TRUE(log.matching(QStringLiteral("SqlConWay")).isEmpty());
        EXPECT_TRUE(log.matching(QStringLiteral("Kerberos")).isEmpty());
    }
}

// Everything runs on the shared connection inside DataLock::run. done counts OnDone calls, and
// only the empty select's handler may run, hence the single call at the end. A statement that
// fails to run, an Open given a non-query, and a handler that throws all surface as SilentAbort.
// The handler's exception text ends up in LastError.
TEST_F(Connections, StatementObjectsFailOnlyWithSilentAbort)
{
    DataLock::run([] {
        QSqlQuery query(SharedConnection::database());
        int done = 0;

        // Misspelt SQL, so Execute fails before OnDone can run.
        TexecMssql bad(&query, QStringLiteral("selec nothing"));
        bad.OnDone = [&](SqlStatement&, QSqlQuery&) { ++done; };
        EXPECT_THROW(bad.Execute(), SilentAbort);
        EXPECT_FALSE(bad.LastError.isEmpty());

        // A select that returns no rows still opens. OnDone receives the very query object passed
        // in, active and with no rows.
        TopenMsSql empty(&query, QStringLiteral("select * from items where 1 = 0"));
        empty.OnDone = [&](SqlStatement&, QSqlQuery& dataSet) {
            ++done;
            EXPECT_EQ(&dataSet, &query);
        };
        EXPECT_NO_THROW(empty.Open());
        EXPECT_TRUE(query.isActive());
        EXPECT_FALSE(query.next());

        // An update opened as a dataset is refused, because Open expects a query that returns
        // rows.
        TopenMsSql notAQuery(&query, QStringLiteral("update items set id = 1"));
        EXPECT_THROW(notAQuery.Open(), SilentAbort);

        TexecMssql failingHandler(&query, QStringLiteral("update items set id = 1"));
        // The handler's std::runtime_error is turned into SilentAbort, and its what() text becomes
        // LastError.
        failingHandler.OnDone = [](SqlStatement&, QSqlQuery&) { throw std::runtime_error("handler failed"); };
        EXPECT_THROW(failingHandler.Execute(), SilentAbort);
        EXPECT_EQ(failingHandler.LastError, QStringLiteral("handler failed"));
        // Only the empty select's handler counted. The failed statement's handler never ran, and
        // the throwing handler does not increment.
        EXPECT_EQ(done, 1);
    });
}

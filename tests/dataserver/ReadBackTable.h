// One read-back table for every write operation of the data module, run on each road a client can
// take to it: in process, through the server programs and NvSocket, on the embedded engine and on
// SQL Server. Each row writes through the road (a statement, a delta, a master-detail delta or an
// upload batch as a till sends it) and reads what was stored back through a connection of its own.
// The rows cover insert, change, delete and change to NULL; quotes (several, trailing), control
// characters and GB18030 words; date-time, float, Boolean and text keys; a key that matches no row;
// texts that open a transaction and leave it open, and texts holding a NUL character, after which
// writes through the same module and through another writer must be stored without waiting.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <string>

namespace nv::test {

// The write operations as a client calls them; each returns the operation's result.
class WriteRoad
{
public:
    virtual ~WriteRoad() = default;
    virtual bool execSql(const QString& sql) = 0;
    virtual bool applyUpdateDelta(const QByteArray& delta, const QString& table, const QString& key) = 0;
    virtual bool applyupdateMD(const QByteArray& master, const QString& masterTable, const QString& masterKey,
                               const QByteArray& detail, const QString& detailTable,
                               const QString& detailKey) = 0;
    virtual bool upPosXsDataList(const QByteArray& batch) = 0;
    // A statement through another writer of the same database: another build's server on the
    // programs' road, another module in process.
    virtual bool execSqlElsewhere(const QString& sql) = 0;

    // Set by the table to the engine of the store it reads back from, for the rows whose statements
    // are written in each engine's own words.
    bool onSqlServer = false;
    QString dialect(const char* sqlite, const char* sqlServer) const
    {
        return QString::fromUtf8(onSqlServer ? sqlServer : sqlite);
    }
};

// The database behind the road, reached outside it.
class ReadBackStore
{
public:
    virtual ~ReadBackStore() = default;
    // Runs set-up statements; a failure fails the test.
    virtual void run(const QStringList& statements) = 0;
    virtual QList<QVariantList> rows(const QString& query) = 0;
    virtual bool sqlServer() const = 0;
};

// A database file of the embedded engine.
class SqliteReadBackStore : public ReadBackStore
{
public:
    explicit SqliteReadBackStore(QString path) : m_path(std::move(path)) {}
    void run(const QStringList& statements) override;
    QList<QVariantList> rows(const QString& query) override;
    bool sqlServer() const override { return false; }

private:
    QString m_path;
};

// The SQL Server the environment names for tests: NVSOFT_TEST_MSSQL_SERVER ("127.0.0.1,1433"),
// NVSOFT_TEST_MSSQL_USER and NVSOFT_TEST_MSSQL_PASS. The table uses its "master" database.
struct TestSqlServer
{
    QString server, user, pass;
    static std::optional<TestSqlServer> fromEnvironment();
};

// A database of that SQL Server through an ODBC connection of the test's own.
class SqlServerReadBackStore : public ReadBackStore
{
public:
    explicit SqlServerReadBackStore(const TestSqlServer& server);
    ~SqlServerReadBackStore() override;
    void run(const QStringList& statements) override;
    QList<QVariantList> rows(const QString& query) override;
    bool sqlServer() const override { return true; }

private:
    QString m_connection;
};

// Runs every row of the table; failures name the row.
void RunReadBackTable(WriteRoad& road, ReadBackStore& store);

// The rows one at a time, for roads cheap enough to give each row a test of its own: the number of
// rows, a row's name made of letters, digits and '_', and one row run.
int ReadBackRowCount();
std::string ReadBackRowName(int row);
void RunReadBackRow(int row, WriteRoad& road, ReadBackStore& store);

// A cell as the table compares it, the same whichever engine stored it: "NULL", date-times as
// "yyyy-MM-dd HH:mm:ss", Booleans as 1/0, numbers in the C locale.
QString ReadBackCellText(const QVariant& value);

} // namespace nv::test

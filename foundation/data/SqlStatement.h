// Runs one SQL text on one query so that every failure reaches the caller in one form, SilentAbort,
// with the database's own error kept in LastError. Texecsql/TexecMssql execute a statement,
// Topensql/TopenMsSql open a query for the caller to read; this is their common part. The query is
// the caller's (not owned) and stays open after Open.
//
// The SQL text runs as one batch however many lines or statements it has; Execute sends it forward-only
// (a plain batch, no server cursor), Open leaves the query's own setting to the caller. The embedded engine's
// driver takes one statement per query, so a statement batch there runs through the engine's own
// batch call on the query's connection. On SQL Server, Execute steps through the result of every
// statement of the batch: it fails when any of them failed, not only the first, and LastError holds
// every failing statement's error, one a line. (The engine's batch call stops at the first failure;
// the ODBC driver drops the results after a first statement that failed, so its error is the only one.)
#pragma once

#include <QSqlQuery>
#include <QString>

#include <functional>

namespace nv {

class SqlStatement
{
public:
    using DoneEvent = std::function<void(SqlStatement& sender, QSqlQuery& dataSet)>;

    SqlStatement(QSqlQuery* query, const QString& sql) : Query(query), Sql(sql) {}
    virtual ~SqlStatement() = default;

    QSqlQuery* Query;
    QString Sql;
    // The message of the last run's failure; empty after a success.
    QString LastError;
    // What the engine said of that failure, so a caller can tell a statement that failed on its own
    // from a database it could not use: the embedded engine's extended result code (0 when the
    // failure was not the engine's), and the server's native error number as the ODBC driver gives
    // it (empty when it gave none).
    int LastEngineCode = 0;
    QString LastNativeCode;
    // Called after a successful run.
    DoneEvent OnDone;

    [[noreturn]] void Fail();

protected:
    // Close, set the text, execute (or open: the text must give a result set), OnDone; any failure
    // becomes LastError and SilentAbort.
    void Run(bool open);
};

} // namespace nv

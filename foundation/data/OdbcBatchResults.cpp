// Stepping through a batch's later results; see OdbcBatchResults.h.
#include "foundation/data/OdbcBatchResults.h"

#include <QSqlResult>
#include <QStringList>

#include <sql.h>
#include <sqlext.h>

namespace nv {

namespace {

// The ODBC driver's statement handle behind the query, or null for another driver (whose handles are
// of types of their own, such as the embedded engine's statement).
SQLHSTMT statementHandle(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    if (!result)
        return nullptr;
    const QVariant handle = result->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHSTMT*>(handle.constData());
}

struct Diagnostics
{
    OdbcBatchResults::Failure failure;
    bool endsBatch = false;
};

// Every diagnostic record the last call on the statement left.
Diagnostics readDiagnostics(SQLHSTMT statement)
{
    Diagnostics diagnostics;
    QStringList messages;
    QStringList codes;
    for (SQLSMALLINT record = 1;; ++record) {
        // The wide form: the server's messages may be in its language (Chinese on a Chinese server).
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        QList<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, statement, record, state, &native, text.data(),
                                      SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= text.size()) {
            text.resize(length + 1);
            rc = SQLGetDiagRecW(SQL_HANDLE_STMT, statement, record, state, &native, text.data(),
                                SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver's wide text is UTF-16");
        const QString stateText = QString::fromUtf16(reinterpret_cast<const char16_t*>(state));
        messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData()),
                                       qMin<qsizetype>(length, text.size() - 1));
        if (native != 0)
            codes << QString::number(native);
        // A connection failure (08...), a time-out (HYT..) or a cancelled statement (HY008) leaves no
        // further result to step to.
        if (stateText.startsWith(QLatin1String("08")) || stateText.startsWith(QLatin1String("HYT")) ||
            stateText == QLatin1String("HY008"))
            diagnostics.endsBatch = true;
    }
    diagnostics.failure.message = messages.join(QLatin1Char(' '));
    if (diagnostics.failure.message.isEmpty())
        diagnostics.failure.message = QStringLiteral("a statement of the batch failed");
    diagnostics.failure.nativeCode = codes.join(QLatin1Char(';'));
    // A failure with no diagnostic at all is the driver's own, and stepping on could repeat it.
    if (messages.isEmpty())
        diagnostics.endsBatch = true;
    return diagnostics;
}

} // namespace

QList<OdbcBatchResults::Failure> OdbcBatchResults::stepThroughRest(QSqlQuery& query)
{
    QList<Failure> failures;
    SQLHSTMT statement = statementHandle(query);
    if (!statement)
        return failures;
    for (;;) {
        const SQLRETURN rc = SQLMoreResults(statement);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
            continue;
        if (rc != SQL_ERROR)
            break; // SQL_NO_DATA: the batch is done
        const Diagnostics diagnostics = readDiagnostics(statement);
        failures << diagnostics.failure;
        if (diagnostics.endsBatch)
            break;
    }
    return failures;
}

} // namespace nv

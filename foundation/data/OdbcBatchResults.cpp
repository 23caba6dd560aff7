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
    QStringList messages;
    QStringList nativeCodes;
    bool endsBatch = false;
};

// The diagnostic records the last call on the statement left; with `errorsOnly`, the errors among
// them, without the warnings and messages (SQLSTATE 01...: a PRINT, "Changed database context").
Diagnostics readDiagnostics(SQLHSTMT statement, bool errorsOnly)
{
    Diagnostics diagnostics;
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
        if (errorsOnly && stateText.startsWith(QLatin1String("01")))
            continue;
        diagnostics.messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData()),
                                                   qMin<qsizetype>(length, text.size() - 1));
        if (native != 0)
            diagnostics.nativeCodes << QString::number(native);
        // A connection failure (08...), a time-out (HYT..) or a cancelled statement (HY008) leaves no
        // further result to step to.
        if (stateText.startsWith(QLatin1String("08")) || stateText.startsWith(QLatin1String("HYT")) ||
            stateText == QLatin1String("HY008"))
            diagnostics.endsBatch = true;
    }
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
        if (rc == SQL_SUCCESS)
            continue;
        if (rc != SQL_ERROR && rc != SQL_SUCCESS_WITH_INFO)
            break; // SQL_NO_DATA: the batch is done
        // A statement that failed while the batch went on may come as a success with information.
        const Diagnostics diagnostics = readDiagnostics(statement, rc == SQL_SUCCESS_WITH_INFO);
        if (rc == SQL_ERROR && diagnostics.messages.isEmpty())
            failures << Failure{QStringLiteral("a statement of the batch failed"), QString()};
        else if (!diagnostics.messages.isEmpty())
            failures << Failure{diagnostics.messages.join(QLatin1Char(' ')),
                                diagnostics.nativeCodes.join(QLatin1Char(';'))};
        // A failure without a server's error number is the driver's own (a sequence error, the link):
        // stepping on could only repeat it.
        if (diagnostics.endsBatch || (rc == SQL_ERROR && diagnostics.nativeCodes.isEmpty()))
            break;
    }
    return failures;
}

} // namespace nv

// A group of a caller's statements in one transaction of the embedded engine; see StatementGroup.h.
#include "foundation/data/StatementGroup.h"

#include "foundation/data/DatabaseError.h"
#include "foundation/data/SharedConnection.h"
#include "foundation/data/SqliteHandle.h"

namespace nv {

namespace {

// Each statement's savepoint is released or rolled back before the next one opens, so one name
// serves the whole group.
const char* const Savepoint = "savepoint nv_statement";
const char* const ReleaseSavepoint = "release nv_statement";
const char* const RollbackToSavepoint = "rollback to nv_statement";

} // namespace

bool StatementGroup::available()
{
    return SharedConnection::engine() == DbEngine::Sqlite;
}

// The group runs on the shared connection's raw handle; with no such handle it throws at once,
// before any transaction begins.
StatementGroup::StatementGroup() : m_handle(sqliteHandleOf(SharedConnection::database()))
{
    if (!m_handle)
        throw DatabaseError(QStringLiteral("statement groups run on the embedded engine only (%1)")
                                .arg(SharedConnection::describe()));
}

// A group still open when destroyed is rolled back, and nobody is answered.
StatementGroup::~StatementGroup()
{
    if (m_open)
        giveUp(QString());
}

// While the guard is on, this denies transaction control, savepoints, attach and detach, and notes
// the refusal, so run answers RunsAlone instead of Failed.
int StatementGroup::authorize(void* guard, int action, const char*, const char*, const char*, const char*)
{
    auto* g = static_cast<Guard*>(guard);
    if (!g->on)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        g->refused = true;
        return SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// Returns an empty string on success; `code` gets 0 or the extended error code, and the text is
// the engine's message or the generic text for the result code.
QString StatementGroup::exec(const char* sql, int* code)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_handle, sql, nullptr, nullptr, &message);
    if (code)
        *code = rc == SQLITE_OK ? 0 : sqlite3_extended_errcode(m_handle);
    QString text;
    if (rc != SQLITE_OK)
        text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(message);
    return text;
}

// Counts the open deferred foreign key violations of the whole transaction. Each earlier statement
// was checked the same way, so any count above zero comes from the statement just run.
bool StatementGroup::pendingForeignKeys() const
{
    int pending = 0;
    int highest = 0;
    return sqlite3_db_status(m_handle, SQLITE_DBSTATUS_DEFERRED_FKS, &pending, &highest, 0) == SQLITE_OK &&
           pending > 0;
}

// Rolls back only if a transaction is still open, and always removes the authorizer.
StatementGroup::Result StatementGroup::giveUp(const QString& reason)
{
    if (sqlite3_get_autocommit(m_handle) == 0)
        exec("rollback");
    sqlite3_set_authorizer(m_handle, nullptr, nullptr);
    m_open = false;
    return {Outcome::Unavailable, reason};
}

StatementGroup::Result StatementGroup::begin()
{
    // The write lock up front: a transaction that began reading could find another connection's write
    // in its way and fail at once, half-way through the group, instead of waiting its turn.
    const QString error = exec("begin immediate");
    if (!error.isEmpty())
        return {Outcome::Unavailable, error};
    m_open = true;
    sqlite3_set_authorizer(m_handle, &StatementGroup::authorize, &m_guard);
    return {};
}

StatementGroup::Result StatementGroup::run(const QString& text)
{
    const QString refusal = CallerSql::nulRefusal(text);
    if (!refusal.isEmpty())
        return {Outcome::Failed, refusal};
    QString error = exec(Savepoint);
    if (!error.isEmpty())
        return giveUp(error);
    // Each statement starts with the guard on and no refusal noted; the guard is turned off again
    // right after the caller's text, so the group's own savepoint, release and rollback commands
    // are never denied.
    m_guard = Guard{true, false};
    int code = 0;
    error = exec(text.toUtf8().constData(), &code);
    m_guard.on = false;
    if (error.isEmpty() && pendingForeignKeys()) {
        // A deferred reference it broke would fail the group's commit, and every statement with it:
        // it fails here, alone, as it would on its own commit.
        error = QStringLiteral("FOREIGN KEY constraint failed (a deferred reference the statement left "
                               "pointing at no row)");
        code = SQLITE_CONSTRAINT_FOREIGNKEY;
    } else if (error.isEmpty()) {
        error = exec(ReleaseSavepoint);
        return error.isEmpty() ? Result{} : giveUp(error);
    }
    // A nonzero autocommit means the engine itself ended the transaction while the statement
    // failed.
    if (sqlite3_get_autocommit(m_handle) != 0) {
        // The engine ended the transaction itself: the group's earlier statements went with it.
        if (CallerSql::classifySqliteCode(code) == CallerSql::Outcome::Failed) {
            giveUp(QString());
            return {Outcome::FailedWithGroup, error};
        }
        return giveUp(error + QStringLiteral("; the engine rolled back the group's transaction with it"));
    }
    // Busy, full disk and similar failures hit the whole group, not this statement alone.
    if (CallerSql::classifySqliteCode(code) == CallerSql::Outcome::Unavailable)
        return giveUp(error);
    // Rolling back to a savepoint leaves it on the stack, so it is released afterwards.
    QString undo = exec(RollbackToSavepoint);
    if (undo.isEmpty())
        undo = exec(ReleaseSavepoint);
    if (!undo.isEmpty())
        return giveUp(error + QStringLiteral("; rolling back to the statement's savepoint failed: ") + undo);
    if (m_guard.refused)
        return {Outcome::RunsAlone, error};
    return {Outcome::Failed, error};
}

StatementGroup::Result StatementGroup::commit()
{
    sqlite3_set_authorizer(m_handle, nullptr, nullptr);
    int code = 0;
    const QString error = exec("commit", &code);
    if (!error.isEmpty()) {
        // The low byte is the primary code: an extended foreign key code of 787 masks to 19,
        // SQLITE_CONSTRAINT.
        if ((code & 0xff) == SQLITE_CONSTRAINT) {
            giveUp(QString());
            return {Outcome::FailedWithGroup, error};
        }
        return giveUp(error);
    }
    // Cleared only on success, so the destructor does not roll back a committed group.
    m_open = false;
    return {};
}

} // namespace nv

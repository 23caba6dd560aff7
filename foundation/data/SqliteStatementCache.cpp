// Prepared statements kept per connection of the embedded engine; see SqliteStatementCache.h.
#include "foundation/data/SqliteStatementCache.h"

#include <QStringView>

#include <sqlite3.h>

#include <stdexcept>

namespace nv {

// The capacity is clamped to at least 1, so a capacity of 0 or less behaves as 1.
SqliteStatementCache::SqliteStatementCache(sqlite3* connection, int capacity)
    : m_connection(connection), m_capacity(capacity < 1 ? 1 : capacity)
{
}

SqliteStatementCache::~SqliteStatementCache()
{
    clear();
}

void SqliteStatementCache::clear()
{
    for (Entry& entry : m_entries)
        sqlite3_finalize(entry.statement);
    m_entries.clear();
}

void SqliteStatementCache::evictOne()
{
    // Picks the idle entry with the smallest lastUse. When every entry is in use, nothing is
    // evicted, so the cache can grow past its capacity.
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (!it->inUse && (oldest == m_entries.end() || it->lastUse < oldest->lastUse))
            oldest = it;
    if (oldest == m_entries.end())
        return;
    sqlite3_finalize(oldest->statement);
    m_entries.erase(oldest);
}

sqlite3_stmt* SqliteStatementCache::take(const QString& text, QString* error, int* code)
{
    if (const auto found = m_entries.find(text); found != m_entries.end()) {
        // A text already taken and not yet released throws rather than handing one statement to
        // two users.
        if (found->inUse)
            throw std::logic_error("SqliteStatementCache: a statement is taken twice");
        found->inUse = true;
        // m_tick only rises, so lastUse orders entries by recency for evictOne.
        found->lastUse = ++m_tick;
        return found->statement;
    }
    sqlite3_stmt* statement = nullptr;
    const void* tail = nullptr;
    // Persistent: the engine keeps such a statement's memory out of its short-lived pool.
    const int rc = sqlite3_prepare16_v3(m_connection, text.utf16(), int(text.size() * sizeof(char16_t)),
                                        SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    // Counts every prepare attempt, failed ones included.
    ++m_prepared;
    if (rc != SQLITE_OK || !statement) {
        // A text of nothing but blanks or comments prepares to no statement at all.
        if (error)
            *error = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(m_connection))
                                     : QStringLiteral("the text holds no statement");
        if (code)
            *code = rc != SQLITE_OK ? sqlite3_extended_errcode(m_connection) : SQLITE_MISUSE;
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (tail) {
        const auto* rest = static_cast<const char16_t*>(tail);
        // Counts the UTF-16 units the first statement used. For example, "select 1; " has 10 units
        // and the tail starts at 9, so the remaining " " trims to empty and is accepted. A
        // trailing comment is not blank and is rejected.
        const qsizetype used = rest - reinterpret_cast<const char16_t*>(text.utf16());
        if (!QStringView(rest, text.size() - used).trimmed().isEmpty()) {
            sqlite3_finalize(statement);
            if (error)
                *error = QStringLiteral("the text holds more than one statement; only one runs at a time");
            if (code)
                *code = SQLITE_MISUSE;
            return nullptr;
        }
    }
    // Evicting before the insert keeps the new entry within capacity when some entry is idle.
    if (m_entries.size() >= m_capacity)
        evictOne();
    m_entries.insert(text, Entry{statement, ++m_tick, true});
    return statement;
}

void SqliteStatementCache::release(sqlite3_stmt* statement)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // Passing 1 reads the re-prepare counter and zeroes it, so a later release reacts only to new
    // re-preparations.
    const bool schemaChanged = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 1) > 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->statement == statement) {
            it->inUse = false;
            ++it;
        } else if (schemaChanged && !it->inUse) {
            sqlite3_finalize(it->statement);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace nv

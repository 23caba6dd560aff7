// The prepared statements one connection of the embedded engine keeps for texts it is asked to run
// again: a back office or a till asks the same queries over and over, and preparing a statement
// costs about as much as running a short one. Bounded (the statements least recently used go first),
// and emptied when the engine reports that the database's schema changed under a kept statement (it
// prepares that one again by itself; the others would each pay the same on their next use, and some
// may name tables that are gone). The statements belong to the connection: the cache is cleared
// before the connection closes, since the engine keeps a connection with live statements open.
//
// A statement taken from here is reset when it is given back (release), so it holds no lock of the
// file between calls. Only the thread holding the connection's data lock uses its cache.
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace nv {

class SqliteStatementCache
{
public:
    static constexpr int DefaultCapacity = 32;

    explicit SqliteStatementCache(sqlite3* connection, int capacity = DefaultCapacity);
    ~SqliteStatementCache();
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    sqlite3* connection() const { return m_connection; }

    // The prepared statement of `text`, kept or prepared now, reset and ready to step. Null when the
    // text does not prepare, or holds more than one statement; *error then says why and *code holds
    // the engine's result code.
    sqlite3_stmt* take(const QString& text, QString* error, int* code);
    // Gives a statement taken above back, reset. When the engine prepared it again meanwhile (the
    // schema changed), every other kept statement is let go.
    void release(sqlite3_stmt* statement);

    // Finalizes every kept statement.
    void clear();
    int size() const { return int(m_entries.size()); }
    // How many statements were prepared (not found kept) since the cache was made; for tests.
    std::uint64_t prepared() const { return m_prepared; }

private:
    struct Entry
    {
        sqlite3_stmt* statement = nullptr;
        std::uint64_t lastUse = 0;
        bool inUse = false;
    };

    void evictOne();

    sqlite3* m_connection;
    int m_capacity;
    QHash<QString, Entry> m_entries;
    std::uint64_t m_tick = 0;
    std::uint64_t m_prepared = 0;
};

} // namespace nv

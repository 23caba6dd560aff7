// How the process's connections of the embedded engine wait for each other's writes. One database file
// takes one writer at a time; the engine's own answer to a writer that finds the file taken is to sleep
// in growing steps (up to 100 ms) and try again, so with the pooled modules writing side by side the
// file stood idle between one writer's commit and the next writer's wake-up, and a writer that kept
// losing the race waited hundreds of milliseconds.
//
// Here a connection that finds the file taken waits on that file's queue instead, oldest first. Every
// connection of the process on the file says when its write transaction has ended (at the end of the
// statement that ended it), and each end wakes the writer next in line, which takes the file at once.
// The waiting writers sleep until then: a writer that watched for the end instead, yielding the
// processor, took the file a little sooner but cost the server more processor time than the write
// itself, and with many writers they took the processor from the very writer they waited for. Nothing
// of this touches readers: in write-ahead logging they never wait for a writer.
//
// Single statements of callers that arrive while the file is being written do not each wait here:
// they are committed together by one of them (SqliteWriteGroup), which takes its turn here like any
// writer, its wait bounded by the time-out of the oldest caller it writes for.
//
// The same hook notes the settings a connection's statements set (a PRAGMA with a value): the statement
// groups run callers' statements on another caller's connection, and must know which connections still
// have the settings they were opened with, and which were changed in a way no reading can tell.
//
// A writer of another process (a tool, another server) says nothing when it ends: the waits are then
// bounded by the engine's own steps, so such a writer is waited for up to the busy time-out as before
// and the statement then fails with "database is locked".
//
// Threads. The wait runs on the thread of the statement that met the busy file, with the connection's
// own lock held and nothing else; the file's queue is guarded by its own mutex, taken only around the
// queue itself (never while waiting for anything else), so it adds nothing to the order of the pool's
// lock and the data lock.
#pragma once

#include <chrono>
#include <optional>

class QSqlDatabase;
struct sqlite3;

namespace nv {

class SqliteWriteWait
{
public:
    // Makes an open connection of the embedded engine wait on its file's queue, for at most `timeoutMs`
    // in all, and report the ends of its write transactions there. Until the connection is closed;
    // a connection that is not of the embedded engine, or not on a file, is left as it is.
    static void attach(const QSqlDatabase& db, int timeoutMs);

    // What a connection attached here waits on: its file, as the queues tell files apart (the same
    // for every connection of the process on one database file), and its busy time-out. Empty for a
    // connection that is not attached.
    // `settingsSet` once a statement on the connection set one of the settings a statement group
    // compares (SqliteWriteGroup reads their values then); `ownSettings` once one set any other
    // setting, or one that cannot be read back: such a connection no longer runs as the others do.
    struct Attachment
    {
        const void* file = nullptr;
        std::chrono::milliseconds timeout{0};
        bool settingsSet = false;
        bool ownSettings = false;
    };
    static std::optional<Attachment> attachmentOf(sqlite3* handle);

    // Ends the connection's waits for the file at `deadline` at the latest (besides its own busy
    // time-out), until called again with none. For a connection that waits on behalf of callers who
    // began waiting earlier than its own statement. Only on the thread using the connection.
    static void limitWaits(sqlite3* handle, std::optional<std::chrono::steady_clock::time_point> deadline);
};

} // namespace nv

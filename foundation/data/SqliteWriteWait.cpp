// The process's writers of one database file waiting on its queue; see SqliteWriteWait.h.
#include "foundation/data/SqliteWriteWait.h"

#include "foundation/data/SqliteHandle.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace nv {

namespace {

using Clock = std::chrono::steady_clock;

struct Writer;

// One database file (device and inode, so a file replaced under its name gets a queue of its own).
// `ends` counts the ends of the process's write transactions on the file; `waiting` holds the writers
// waiting for the next one, oldest first.
struct FileQueue
{
    std::mutex mutex;
    std::uint64_t ends = 0;
    std::uint64_t nextArrival = 0;
    std::map<std::uint64_t, Writer*> waiting;
};

// One connection's side, touched by the busy handler and the statement hook, which run on the thread
// using the connection; the fields a waker writes (`woken`) are under the queue's mutex.
struct Writer
{
    FileQueue* queue = nullptr;
    std::chrono::milliseconds timeout{0};
    Clock::time_point firstBusy;
    std::uint64_t arrival = 0;
    std::uint64_t endsSeen = 0;
    bool woken = false;
    std::condition_variable wake;
    // The last statement ended inside a transaction the caller opened, which may hold the file.
    bool inTransaction = false;
    // Set by limitWaits: no wait goes past it.
    std::optional<Clock::time_point> deadline;
    // What the connection's statements set; see SqliteWriteWait::Attachment.
    bool settingsSet = false;
    bool ownSettings = false;
};

// The attached connections, to find a connection's side by its handle; an entry goes when the
// connection closes. Never freed: a connection may close as the process ends.
struct Writers
{
    std::mutex mutex;
    std::unordered_map<sqlite3*, Writer*> byHandle;
};

Writers& writers()
{
    static auto* all = new Writers;
    return *all;
}

Writer* writerOf(sqlite3* handle)
{
    Writers& all = writers();
    std::lock_guard lock(all.mutex);
    const auto found = all.byHandle.find(handle);
    return found == all.byHandle.end() ? nullptr : found->second;
}

// The engine's own steps between tries (milliseconds): what a writer of another process is waited with.
constexpr int kEngineSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

FileQueue& queueOf(dev_t device, ino_t inode)
{
    static std::mutex registryMutex;
    // Never freed: one small entry per database file the process opens.
    static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<FileQueue>> queues;
    std::lock_guard lock(registryMutex);
    auto& queue = queues[{device, inode}];
    if (!queue)
        queue = std::make_unique<FileQueue>();
    return *queue;
}

// The engine's busy handler: true (1) to try the lock again, 0 to give up with SQLITE_BUSY.
int waitForWriter(void* context, int tries)
{
    Writer& writer = *static_cast<Writer*>(context);
    FileQueue& queue = *writer.queue;
    const Clock::time_point now = Clock::now();
    std::unique_lock lock(queue.mutex);
    if (tries == 0) {
        // Tried once more at once, now that the ends seen are noted: an end between the failed try
        // and here is not missed.
        writer.firstBusy = now;
        writer.arrival = queue.nextArrival++;
        writer.endsSeen = queue.ends;
        return 1;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - writer.firstBusy);
    if (waited >= writer.timeout || (writer.deadline && now >= *writer.deadline))
        return 0;
    if (queue.ends != writer.endsSeen) {
        writer.endsSeen = queue.ends;
        return 1;
    }
    const int step = kEngineSteps[std::min<size_t>(size_t(tries) - 1, std::size(kEngineSteps) - 1)];
    Clock::time_point sliceEnd = now + std::min(std::chrono::milliseconds(step), writer.timeout - waited);
    if (writer.deadline)
        sliceEnd = std::min(sliceEnd, *writer.deadline);
    writer.woken = false;
    queue.waiting.emplace(writer.arrival, &writer);
    writer.wake.wait_until(lock, sliceEnd, [&] { return writer.woken || queue.ends != writer.endsSeen; });
    if (!writer.woken)
        queue.waiting.erase(writer.arrival);
    writer.endsSeen = queue.ends;
    return 1;
}

// ---- Settings a statement sets.

// The settings a statement group compares between connections (SqliteWriteGroup): they change what a
// statement stores or whether it is stored, and can be read back.
const char* const kComparedSettings[] = {
    "foreign_keys",  "defer_foreign_keys", "recursive_triggers", "ignore_check_constraints",
    "query_only",    "max_page_count",     "synchronous",        "reverse_unordered_selects",
    "trusted_schema"};

// Pragmas that, given a value, only read (a table's columns, a check), or tune what is the file's or
// the process's and not what a statement stores.
const char* const kHarmlessWithValue[] = {"table_info",         "table_xinfo",       "table_list",
                                          "index_info",         "index_xinfo",       "index_list",
                                          "foreign_key_list",   "foreign_key_check", "integrity_check",
                                          "quick_check",        "cache_size",        "cache_spill",
                                          "mmap_size",          "shrink_memory",     "optimize",
                                          "analysis_limit",     "wal_checkpoint",    "wal_autocheckpoint",
                                          "journal_size_limit", "journal_mode",      "soft_heap_limit",
                                          "hard_heap_limit",    "threads",           "incremental_vacuum"};

bool identifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Past white space and comments.
const char* skipBlank(const char* at)
{
    for (;;) {
        while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f' || *at == '\v')
            ++at;
        if (at[0] == '-' && at[1] == '-') {
            while (*at && *at != '\n')
                ++at;
        } else if (at[0] == '/' && at[1] == '*') {
            const char* end = std::strstr(at + 2, "*/");
            at = end ? end + 2 : at + std::strlen(at);
        } else {
            return at;
        }
    }
}

// Notes on the writer what a prepared statement sets, when it is a PRAGMA with a value ("pragma x = 1",
// "pragma main.x(1)"). The engine keeps no kind of a prepared statement, so its first words are read:
// a statement that begins with the word PRAGMA is one. A name it cannot read (quoted) counts as a
// setting of the connection's own.
void noteSettings(Writer& writer, const char* sql)
{
    if (!sql)
        return;
    const char* at = skipBlank(sql);
    if (strncasecmp(at, "pragma", 6) != 0 || identifierChar(at[6]))
        return;
    at = skipBlank(at + 6);
    const char* name = at;
    while (identifierChar(*at))
        ++at;
    std::string word(name, at);
    at = skipBlank(at);
    if (*at == '.') {
        at = skipBlank(at + 1);
        name = at;
        while (identifierChar(*at))
            ++at;
        word.assign(name, at);
        at = skipBlank(at);
    }
    if (word.empty()) {
        writer.ownSettings = true; // a quoted name
        return;
    }
    if (*at != '=' && *at != '(')
        return; // reads a setting
    std::transform(word.begin(), word.end(), word.begin(), [](char c) { return char(std::tolower(c)); });
    const auto named = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* n) { return word == n; });
    };
    if (named(kComparedSettings))
        writer.settingsSet = true;
    else if (!named(kHarmlessWithValue))
        writer.ownSettings = true;
}

// Wakes the writer next in line.
void writeEnded(FileQueue& queue)
{
    std::lock_guard lock(queue.mutex);
    ++queue.ends;
    if (queue.waiting.empty())
        return;
    Writer* next = queue.waiting.begin()->second;
    queue.waiting.erase(queue.waiting.begin());
    next->woken = true;
    next->wake.notify_one();
}

// After every statement: the file is free again when a statement that writes ends outside a caller's
// transaction (it committed or rolled back on its own), or when a transaction ends. The engine calls
// this after the statement's locks are let go. The connection's close frees its side.
int statementEnded(unsigned kind, void* context, void* subject, void*)
{
    auto* writer = static_cast<Writer*>(context);
    if (kind == SQLITE_TRACE_CLOSE) {
        // Nothing of the connection may call here once its side is gone.
        auto* db = static_cast<sqlite3*>(subject);
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        sqlite3_busy_handler(db, nullptr, nullptr);
        {
            Writers& all = writers();
            std::lock_guard lock(all.mutex);
            all.byHandle.erase(db);
        }
        delete writer;
        return 0;
    }
    auto* statement = static_cast<sqlite3_stmt*>(subject);
    noteSettings(*writer, sqlite3_sql(statement));
    const bool autocommit = sqlite3_get_autocommit(sqlite3_db_handle(statement)) != 0;
    if (autocommit && (writer->inTransaction || !sqlite3_stmt_readonly(statement)))
        writeEnded(*writer->queue);
    writer->inTransaction = !autocommit;
    return 0;
}

} // namespace

void SqliteWriteWait::attach(const QSqlDatabase& db, int timeoutMs)
{
    sqlite3* handle = sqliteHandleOf(db);
    if (!handle)
        return;
    const char* file = sqlite3_db_filename(handle, "main");
    struct stat info;
    if (!file || !*file || ::stat(file, &info) != 0)
        return;
    auto writer = std::make_unique<Writer>();
    writer->queue = &queueOf(info.st_dev, info.st_ino);
    writer->timeout = std::chrono::milliseconds(std::max(0, timeoutMs));
    if (sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE | SQLITE_TRACE_CLOSE, statementEnded, writer.get()) !=
        SQLITE_OK)
        return;
    Writer* owned = writer.release();
    sqlite3_busy_handler(handle, waitForWriter, owned);
    Writers& all = writers();
    std::lock_guard lock(all.mutex);
    all.byHandle[handle] = owned;
}

std::optional<SqliteWriteWait::Attachment> SqliteWriteWait::attachmentOf(sqlite3* handle)
{
    const Writer* writer = writerOf(handle);
    if (!writer)
        return std::nullopt;
    return Attachment{writer->queue, writer->timeout, writer->settingsSet, writer->ownSettings};
}

void SqliteWriteWait::limitWaits(sqlite3* handle, std::optional<Clock::time_point> deadline)
{
    if (Writer* writer = writerOf(handle))
        writer->deadline = deadline;
}

} // namespace nv

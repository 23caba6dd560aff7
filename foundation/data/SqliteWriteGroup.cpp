// Single-statement writes of many callers committed together; see SqliteWriteGroup.h.
#include "foundation/data/SqliteWriteGroup.h"

#include "foundation/data/SqliteWriteWait.h"
#include "foundation/data/StatementGroup.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <vector>

namespace nv {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = CallerSql::Outcome;

// The most statements one group takes.
constexpr size_t kGroupBound = 64;

// What a connection's settings make of a statement, beyond the text: a statement runs on the leader's
// connection only when the leader's settings are the same. A connection none of whose statements set
// one of these (SqliteWriteWait notes it) has those it was opened with, which are not read: `read`
// tells the two apart, so a connection that set one is grouped only with others that set theirs to
// the same values.
struct Settings
{
    bool read = false;
    int foreignKeys = 0;
    int deferForeignKeys = 0;
    int triggers = 0;
    int recursiveTriggers = 0;
    int ignoreChecks = 0;
    int queryOnly = 0;
    int maxPageCount = 0;
    int synchronous = 0;
    int reverseUnordered = 0;
    int trustedSchema = 0;
    bool operator==(const Settings&) const = default;
};

// One caller's statement in the queue, shared by the caller and the leader that runs it: a caller
// whose time-out ran out leaves before the leader is done. The fields below `deadline` are under the
// group's mutex.
struct Entry
{
    QString text;
    Settings settings;
    Clock::time_point deadline;
    std::chrono::milliseconds timeout{0};
    bool answered = false;
    bool runsAlone = false; // answered: the caller runs its text itself
    bool leads = false;     // the caller leads the next group
    bool started = false;   // the leader began running its statement: the caller waits for the answer
    bool gaveUp = false;    // its time-out ran out before its statement began: it is not run
    CallerSql::Result result;
    std::condition_variable wake;
};
using EntryRef = std::shared_ptr<Entry>;

// One database file's queue. `writing` while a caller writes through here, alone or leading a group.
struct Group
{
    std::mutex mutex;
    bool writing = false;
    std::deque<EntryRef> queue;
};

Group& groupOf(const void* file)
{
    static std::mutex registryMutex;
    // Never freed: one small entry per database file the process writes.
    static auto* groups = new std::map<const void*, std::unique_ptr<Group>>;
    std::lock_guard lock(registryMutex);
    auto& group = (*groups)[file];
    if (!group)
        group = std::make_unique<Group>();
    return *group;
}

// The failure of a caller whose time-out ran out while it waited for the writes before its own: the
// busy failure the engine gives a statement that waited as long for the file.
CallerSql::Result timedOut(std::chrono::milliseconds timeout)
{
    return {Outcome::Unavailable,
            QStringLiteral("database is locked: the writes before this statement held the file for the "
                           "whole time-out of %1 ms; the statement was not run")
                .arg(timeout.count())};
}

// ---- Which texts and connections can be grouped.

// The authorizer watching the text's preparation: clears `groupable` at anything but reading and
// changing rows of the main database.
int watchStatement(void* context, int action, const char*, const char* detail, const char* database,
                   const char*)
{
    bool& groupable = *static_cast<bool*>(context);
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_READ:
        if (!database || std::strcmp(database, "main") != 0)
            groupable = false;
        break;
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        break;
    case SQLITE_FUNCTION:
        // What these answer is the connection's own, and the statement would run on another.
        for (const char* own : {"changes", "total_changes", "last_insert_rowid"})
            if (detail && strcasecmp(detail, own) == 0)
                groupable = false;
        break;
    default:
        groupable = false;
    }
    return SQLITE_OK;
}

// True when the text is one statement that changes rows of the main database and nothing else.
bool oneRowStatement(sqlite3* handle, const QByteArray& sql)
{
    bool groupable = true;
    sqlite3_set_authorizer(handle, watchStatement, &groupable);
    const char* rest = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &statement, &rest) != SQLITE_OK ||
        !statement || sqlite3_stmt_readonly(statement))
        groupable = false;
    sqlite3_finalize(statement);
    const char* end = sql.constData() + sql.size();
    // What follows must be empty statements: the engine prepares nothing of white space, semicolons
    // and comments.
    while (groupable && rest && rest < end) {
        const char* next = nullptr;
        sqlite3_stmt* more = nullptr;
        if (sqlite3_prepare_v2(handle, rest, int(end - rest), &more, &next) != SQLITE_OK || more ||
            next <= rest)
            groupable = false;
        sqlite3_finalize(more);
        rest = next;
    }
    sqlite3_set_authorizer(handle, nullptr, nullptr);
    return groupable;
}

// True when every statement of the text only reads (sqlite3_stmt_readonly), so the text needs no turn
// for the file. The statements are prepared one after another as the engine would run them; one that
// cannot be prepared before those before it ran (it names a table they make) counts as a write.
bool readsOnly(sqlite3* handle, const QByteArray& sql)
{
    const char* at = sql.constData();
    const char* end = at + sql.size();
    while (at < end) {
        sqlite3_stmt* statement = nullptr;
        const char* next = nullptr;
        const bool prepared = sqlite3_prepare_v2(handle, at, int(end - at), &statement, &next) == SQLITE_OK;
        const bool reads = prepared && (!statement || sqlite3_stmt_readonly(statement));
        sqlite3_finalize(statement);
        if (!reads)
            return false;
        if (!next || next <= at)
            break;
        at = next;
    }
    return true;
}

// The value of a pragma that answers one number; -1 when it cannot be read.
int pragmaValue(sqlite3* handle, const char* pragma)
{
    sqlite3_stmt* statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(handle, pragma, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// The connection's settings, or nothing when it has temporary objects, which the leader's connection
// would not have, or settings of its own that cannot be compared.
std::optional<Settings> groupableSettings(sqlite3* handle, const SqliteWriteWait::Attachment& attachment)
{
    if (attachment.ownSettings)
        return std::nullopt;
    if (pragmaValue(handle, "select exists(select 1 from temp.sqlite_master)") != 0)
        return std::nullopt;
    Settings settings;
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &settings.foreignKeys);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &settings.triggers);
    if (!attachment.settingsSet)
        return settings;
    settings.read = true;
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &settings.trustedSchema);
    settings.deferForeignKeys = pragmaValue(handle, "pragma defer_foreign_keys");
    settings.recursiveTriggers = pragmaValue(handle, "pragma recursive_triggers");
    settings.ignoreChecks = pragmaValue(handle, "pragma ignore_check_constraints");
    settings.queryOnly = pragmaValue(handle, "pragma query_only");
    settings.maxPageCount = pragmaValue(handle, "pragma max_page_count");
    settings.synchronous = pragmaValue(handle, "pragma synchronous");
    settings.reverseUnordered = pragmaValue(handle, "pragma reverse_unordered_selects");
    return settings;
}

// ---- Leading a group.

QString companionReason(const QString& reason)
{
    return QStringLiteral("nothing of the statement is stored: it was to be committed together with other "
                          "statements, and the transaction was rolled back (%1)")
        .arg(reason);
}

// Before the leader runs a caller's statement: false when the caller gave up waiting, or its time-out
// has run out now (it is answered so at once, and its statement is not run).
bool claim(Group& group, Entry& entry)
{
    std::lock_guard lock(group.mutex);
    if (entry.gaveUp)
        return false;
    if (!entry.started && Clock::now() >= entry.deadline) {
        entry.gaveUp = true;
        entry.result = timedOut(entry.timeout);
        entry.answered = true;
        entry.wake.notify_one();
        return false;
    }
    entry.started = true;
    return true;
}

// Runs the statements of `batch` (the leader's own among them) in one transaction on the current
// connection, and sets each entry's result; answers nothing yet. A statement that fails inside the
// group is run again by its caller alone, so what it leaves (an INSERT OR FAIL keeps the rows before
// the failing one) is what it leaves alone.
void runBatch(Group& group, sqlite3* handle, std::vector<EntryRef> batch)
{
    while (!batch.empty()) {
        {
            // Callers that gave up are not waited for.
            std::lock_guard lock(group.mutex);
            std::erase_if(batch, [](const EntryRef& entry) { return entry->gaveUp; });
        }
        if (batch.empty())
            return;
        // The file is waited for no longer than the oldest caller may wait.
        Clock::time_point oldest = batch.front()->deadline;
        for (const EntryRef& entry : batch)
            oldest = std::min(oldest, entry->deadline);
        SqliteWriteWait::limitWaits(handle, oldest);
        StatementGroup transaction;
        StatementGroup::Result begun = transaction.begin();
        SqliteWriteWait::limitWaits(handle, std::nullopt);
        if (begun.outcome != StatementGroup::Outcome::Done) {
            // Callers whose time-out has run out fail; the others wait on, up to their own. When none
            // has, the failure was not the wait's, and fails them all.
            const Clock::time_point now = Clock::now();
            std::vector<EntryRef> waitOn;
            for (const EntryRef& entry : batch)
                if (entry->deadline > now)
                    waitOn.push_back(entry);
            if (waitOn.size() == batch.size())
                waitOn.clear();
            for (const EntryRef& entry : batch)
                if (std::find(waitOn.begin(), waitOn.end(), entry) == waitOn.end())
                    entry->result = {Outcome::Unavailable, begun.reason};
            batch = std::move(waitOn);
            continue;
        }
        std::vector<EntryRef> inTransaction;
        std::vector<EntryRef> again;
        for (size_t i = 0; i < batch.size(); ++i) {
            const EntryRef& entry = batch[i];
            if (!claim(group, *entry))
                continue;
            const StatementGroup::Result ran = transaction.run(entry->text);
            switch (ran.outcome) {
            case StatementGroup::Outcome::Done:
                inTransaction.push_back(entry);
                break;
            case StatementGroup::Outcome::Failed:
            case StatementGroup::Outcome::RunsAlone:
                entry->runsAlone = true;
                break;
            case StatementGroup::Outcome::FailedWithGroup:
                // Its own failure, which rolled back the transaction as it does alone; the others'
                // statements went with it, and run again.
                entry->result = {Outcome::Failed, ran.reason};
                again = inTransaction;
                again.insert(again.end(), batch.begin() + std::ptrdiff_t(i) + 1, batch.end());
                break;
            case StatementGroup::Outcome::Unavailable:
                entry->result = {Outcome::Unavailable, ran.reason};
                for (const EntryRef& other : inTransaction)
                    other->result = {Outcome::Unavailable, companionReason(ran.reason)};
                for (size_t j = i + 1; j < batch.size(); ++j)
                    if (claim(group, *batch[j]))
                        batch[j]->result = {Outcome::Unavailable, companionReason(ran.reason)};
                inTransaction.clear();
                break;
            }
            if (!transaction.open())
                break;
        }
        if (!transaction.open()) {
            batch = std::move(again);
            continue;
        }
        const StatementGroup::Result committed = transaction.commit();
        for (const EntryRef& entry : inTransaction) {
            if (committed.outcome == StatementGroup::Outcome::Done)
                entry->result = CallerSql::Result{};
            else if (committed.outcome == StatementGroup::Outcome::FailedWithGroup)
                entry->runsAlone = true; // a constraint checked at the commit: each fails or stays alone
            else
                entry->result = {Outcome::Unavailable,
                                 QStringLiteral("the commit failed (%1); nothing of the statement is stored")
                                     .arg(committed.reason)};
        }
        return;
    }
}

// Ends the current writer's turn: the oldest caller queued leads next.
void handOn(Group& group)
{
    std::lock_guard lock(group.mutex);
    if (group.queue.empty()) {
        group.writing = false;
        return;
    }
    Entry& next = *group.queue.front();
    next.leads = true;
    next.wake.notify_one();
}

// Ends the turn when the writer leaves, by a return or an exception.
struct Turn
{
    Group& group;
    ~Turn() { handOn(group); }
};

// Bounds the waits of the caller's own connection for the file by its deadline while it runs its text.
struct WaitsLimited
{
    sqlite3* handle;
    WaitsLimited(sqlite3* h, Clock::time_point deadline) : handle(h)
    {
        SqliteWriteWait::limitWaits(h, deadline);
    }
    ~WaitsLimited() { SqliteWriteWait::limitWaits(handle, std::nullopt); }
    WaitsLimited(const WaitsLimited&) = delete;
    WaitsLimited& operator=(const WaitsLimited&) = delete;
};

} // namespace

CallerSql::Result SqliteWriteGroup::run(sqlite3* handle, const QString& text,
                                        const std::function<CallerSql::Result()>& alone)
{
    // Inside a transaction (a caller's own, a statement of the connection still reading) the text
    // belongs to it.
    if (sqlite3_txn_state(handle, nullptr) != SQLITE_TXN_NONE)
        return alone();
    const std::optional<SqliteWriteWait::Attachment> attachment = SqliteWriteWait::attachmentOf(handle);
    if (!attachment)
        return alone();
    const QByteArray sql = text.toUtf8();
    // A text that only reads needs no turn: in write-ahead logging it waits for no writer, and no
    // writer waits for it.
    if (readsOnly(handle, sql))
        return alone();
    Group& group = groupOf(attachment->file);
    auto entry = std::make_shared<Entry>();
    entry->timeout = attachment->timeout;
    entry->deadline = Clock::now() + attachment->timeout;
    const auto aloneInTime = [&] {
        WaitsLimited limited(handle, entry->deadline);
        return alone();
    };
    {
        std::lock_guard lock(group.mutex);
        if (!group.writing) {
            group.writing = true;
            entry->leads = true;
        }
    }
    if (entry->leads) {
        Turn turn{group};
        return aloneInTime();
    }
    // Someone writes: the caller joins the queue when its text and connection can be grouped.
    const std::optional<Settings> settings = groupableSettings(handle, *attachment);
    if (!settings || !oneRowStatement(handle, sql))
        return aloneInTime();
    entry->text = text;
    entry->settings = *settings;
    std::vector<EntryRef> batch;
    {
        std::unique_lock lock(group.mutex);
        if (!group.writing) {
            group.writing = true;
            entry->leads = true;
        } else {
            group.queue.push_back(entry);
            const bool woken = entry->wake.wait_until(lock, entry->deadline,
                                                      [&] { return entry->answered || entry->leads; });
            if (!woken && !entry->started) {
                // Its time-out ran out before its statement began: it leaves, and is not run later.
                entry->gaveUp = true;
                std::erase(group.queue, entry);
                return timedOut(entry->timeout);
            }
            entry->wake.wait(lock, [&] { return entry->answered || entry->leads; });
            if (entry->answered) {
                lock.unlock();
                return entry->runsAlone ? aloneInTime() : entry->result;
            }
            // The caller leads: it is the oldest queued. Callers whose connections differ from its
            // own write alone.
            while (!group.queue.empty() && batch.size() < kGroupBound) {
                EntryRef queued = group.queue.front();
                group.queue.pop_front();
                if (queued->settings == entry->settings) {
                    batch.push_back(queued);
                } else {
                    queued->answered = queued->runsAlone = true;
                    queued->wake.notify_one();
                }
            }
        }
    }
    Turn turn{group};
    if (batch.size() <= 1)
        return aloneInTime();
    // Answers every caller of the batch but the leader, whatever happened: a caller left without one
    // would wait for ever.
    struct Answers
    {
        Group& group;
        std::vector<EntryRef>& batch;
        const Entry& leader;
        bool ran = false;
        bool sent = false;
        void send()
        {
            std::lock_guard lock(group.mutex);
            sent = true;
            for (const EntryRef& queued : batch) {
                if (queued.get() == &leader || queued->answered)
                    continue;
                if (!ran)
                    queued->result = {Outcome::Unavailable,
                                      QStringLiteral("the statement was not run: the caller that ran it "
                                                     "with others met an unexpected failure")};
                queued->answered = true;
                queued->wake.notify_one();
            }
        }
        ~Answers()
        {
            if (!sent)
                send();
        }
    } answers{group, batch, *entry};
    runBatch(group, handle, batch);
    answers.ran = true;
    answers.send();
    if (entry->runsAlone)
        return aloneInTime();
    return entry->result;
}

} // namespace nv

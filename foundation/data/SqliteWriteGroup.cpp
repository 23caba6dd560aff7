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
// connection only when the leader's settings are the same.
struct Settings
{
    int foreignKeys = 0;
    int triggers = 0;
    int recursiveTriggers = 0;
    int ignoreChecks = 0;
    int queryOnly = 0;
    bool operator==(const Settings&) const = default;
};

// One caller's statement in the queue, on the caller's stack. The fields below `settings` are under
// the group's mutex.
struct Entry
{
    const QString* text = nullptr;
    Settings settings;
    Clock::time_point deadline;
    bool answered = false;
    bool runsAlone = false; // answered: the caller runs its text itself
    bool leads = false;     // the caller leads the next group
    CallerSql::Result result;
    std::condition_variable wake;
};

// One database file's queue. `writing` while a caller writes through here, alone or leading a group.
struct Group
{
    std::mutex mutex;
    bool writing = false;
    std::deque<Entry*> queue;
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
// would not have.
std::optional<Settings> groupableSettings(sqlite3* handle)
{
    if (pragmaValue(handle, "select exists(select 1 from temp.sqlite_master)") != 0)
        return std::nullopt;
    Settings settings;
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &settings.foreignKeys);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &settings.triggers);
    settings.recursiveTriggers = pragmaValue(handle, "pragma recursive_triggers");
    settings.ignoreChecks = pragmaValue(handle, "pragma ignore_check_constraints");
    settings.queryOnly = pragmaValue(handle, "pragma query_only");
    return settings;
}

// ---- Leading a group.

QString companionReason(const QString& reason)
{
    return QStringLiteral("nothing of the statement is stored: it was to be committed together with other "
                          "statements, and the transaction was rolled back (%1)")
        .arg(reason);
}

// Runs the statements of `batch` (the leader's own among them) in one transaction on the current
// connection, and sets each entry's result; answers nothing yet.
void runBatch(sqlite3* handle, std::vector<Entry*> batch)
{
    while (!batch.empty()) {
        // The file is waited for no longer than the oldest caller may wait.
        Clock::time_point oldest = batch.front()->deadline;
        for (const Entry* entry : batch)
            oldest = std::min(oldest, entry->deadline);
        SqliteWriteWait::limitWaits(handle, oldest);
        StatementGroup transaction;
        StatementGroup::Result begun = transaction.begin();
        SqliteWriteWait::limitWaits(handle, std::nullopt);
        if (begun.outcome != StatementGroup::Outcome::Done) {
            // Callers whose time-out has run out fail; the others wait on, up to their own. When none
            // has, the failure was not the wait's, and fails them all.
            const Clock::time_point now = Clock::now();
            std::vector<Entry*> waitOn;
            for (Entry* entry : batch)
                if (entry->deadline > now)
                    waitOn.push_back(entry);
            if (waitOn.size() == batch.size())
                waitOn.clear();
            for (Entry* entry : batch)
                if (std::find(waitOn.begin(), waitOn.end(), entry) == waitOn.end())
                    entry->result = {Outcome::Unavailable, begun.reason};
            batch = std::move(waitOn);
            continue;
        }
        std::vector<Entry*> inTransaction;
        std::vector<Entry*> again;
        for (size_t i = 0; i < batch.size(); ++i) {
            Entry* entry = batch[i];
            const StatementGroup::Result ran = transaction.run(*entry->text);
            switch (ran.outcome) {
            case StatementGroup::Outcome::Done:
                inTransaction.push_back(entry);
                break;
            case StatementGroup::Outcome::Failed:
                entry->result = {Outcome::Failed, ran.reason};
                break;
            case StatementGroup::Outcome::RunsAlone:
                entry->runsAlone = true;
                break;
            case StatementGroup::Outcome::FailedWithGroup:
                // Its own failure; the others' statements went with it, and run again.
                entry->result = {Outcome::Failed, ran.reason};
                again = inTransaction;
                again.insert(again.end(), batch.begin() + std::ptrdiff_t(i) + 1, batch.end());
                break;
            case StatementGroup::Outcome::Unavailable:
                entry->result = {Outcome::Unavailable, ran.reason};
                for (Entry* other : inTransaction)
                    other->result = {Outcome::Unavailable, companionReason(ran.reason)};
                for (size_t j = i + 1; j < batch.size(); ++j)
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
        for (Entry* entry : inTransaction)
            entry->result = committed.outcome == StatementGroup::Outcome::Done
                                ? CallerSql::Result{}
                                : CallerSql::Result{Outcome::Unavailable,
                                                    QStringLiteral("the commit failed (%1); nothing of the "
                                                                   "statement is stored")
                                                        .arg(committed.reason)};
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
    Entry* next = group.queue.front();
    next->leads = true;
    next->wake.notify_one();
}

// Ends the turn when the writer leaves, by a return or an exception.
struct Turn
{
    Group& group;
    ~Turn() { handOn(group); }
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
    Group& group = groupOf(attachment->file);
    Entry entry;
    entry.deadline = Clock::now() + attachment->timeout;
    {
        std::lock_guard lock(group.mutex);
        if (!group.writing) {
            group.writing = true;
            entry.leads = true;
        }
    }
    if (entry.leads) {
        Turn turn{group};
        return alone();
    }
    // Someone writes: the caller joins the queue when its text and connection can be grouped.
    const std::optional<Settings> settings = groupableSettings(handle);
    if (!settings || !oneRowStatement(handle, text.toUtf8()))
        return alone();
    entry.text = &text;
    entry.settings = *settings;
    std::vector<Entry*> batch;
    {
        std::unique_lock lock(group.mutex);
        if (!group.writing) {
            group.writing = true;
            entry.leads = true;
        } else {
            group.queue.push_back(&entry);
            entry.wake.wait(lock, [&] { return entry.answered || entry.leads; });
            if (entry.answered) {
                lock.unlock();
                return entry.runsAlone ? alone() : entry.result;
            }
            // The caller leads: it is the oldest queued. Callers whose connections differ from its
            // own write alone.
            while (!group.queue.empty() && batch.size() < kGroupBound) {
                Entry* queued = group.queue.front();
                group.queue.pop_front();
                if (queued->settings == entry.settings) {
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
        return alone();
    // Answers every caller of the batch but the leader, whatever happened: a caller left without one
    // would wait for ever.
    struct Answers
    {
        Group& group;
        std::vector<Entry*>& batch;
        const Entry& leader;
        bool ran = false;
        ~Answers()
        {
            std::lock_guard lock(group.mutex);
            for (Entry* queued : batch) {
                if (queued == &leader)
                    continue;
                if (!ran)
                    queued->result = {Outcome::Unavailable,
                                      QStringLiteral("the statement was not run: the caller that ran it "
                                                     "with others met an unexpected failure")};
                queued->answered = true;
                queued->wake.notify_one();
            }
        }
    } answers{group, batch, entry};
    runBatch(handle, batch);
    answers.ran = true;
    if (entry.runsAlone)
        return alone();
    return entry.result;
}

} // namespace nv

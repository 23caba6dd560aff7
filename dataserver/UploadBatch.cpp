// Unpacking and running an upload batch.
#include "dataserver/UploadBatch.h"

#include "dataserver/DataServerLog.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/Variant.h"
#include "foundation/data/CallerSql.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataWorkers.h"
#include "foundation/data/StatementGroup.h"
#include "memdata/FieldTypes.h"
#include "memdata/TMemData.h"

#include <QBuffer>
#include <QHash>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nv::dataserver {

namespace {

QString trimControl(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

TField* AddMemField(quint8 typeCode, quint8 kind, TMemData& dataSet, int size, const QString& fieldName,
                    const QString& displayLabel)
{
    TFieldType type = ftUnknown;
    switch (typeCode) {
    case 1:
        type = ftString;
        break;
    case 2:
        type = ftSmallint;
        break;
    case 3:
        type = ftInteger;
        break;
    case 5:
        type = ftBoolean;
        break;
    case 6:
        type = ftFloat;
        break;
    case 8:
        type = ftBCD;
        break;
    case 11:
        type = ftDateTime;
        break;
    case 15:
        type = ftBlob;
        break;
    case 24:
        type = ftWideString;
        break;
    default:
        throw std::invalid_argument(QStringLiteral("AddMemField: no field for type code %1 (%2)")
                                        .arg(typeCode)
                                        .arg(fieldName)
                                        .toStdString());
    }
    if (kind > 2)
        throw std::invalid_argument(
            QStringLiteral("AddMemField: no field kind %1 (%2)").arg(kind).arg(fieldName).toStdString());
    const TFieldKind fieldKind = kind == 0 ? fkData : kind == 1 ? fkCalculated : fkLookup;
    TField* field = dataSet.AddField(fieldName, type, type == ftString ? size : 0, fieldKind);
    field->SetName(dataSet.Name() + fieldName);
    field->SetDisplayLabel(displayLabel);
    if (fieldKind == fkLookup)
        field->SetReadOnly(true);
    return field;
}

QByteArray UploadBatch::StreamFromVariant(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.metaType().id() == QMetaType::QVariantList) {
        const QVariantList items = value.toList();
        QByteArray bytes;
        bytes.reserve(items.size());
        for (const QVariant& item : items) {
            bool ok = false;
            const int b = item.toInt(&ok);
            if (!ok || b < 0 || b > 255)
                throw std::invalid_argument("ValueList is not an array of bytes");
            bytes.append(char(b));
        }
        return bytes;
    }
    throw std::invalid_argument(
        QStringLiteral("ValueList is not an array of bytes (a %1)")
            .arg(VarIsEmpty(value) ? QStringLiteral("Empty") : QString::fromLatin1(value.typeName()))
            .toStdString());
}

namespace {

// A loaded batch: the statement dataset, its field "SQL", and why it is damaged (empty when whole).
struct LoadedBatch
{
    TMemData data;
    TField* sql = nullptr;
    QString damage;
    // Rows (from 1) whose statement held a NUL character, and its position: the dataset keeps only
    // the text before it, which must not run as if it were the statement.
    QHash<qint64, qint64> nulAt;
};

QString describeField(const MemStreamFieldInfo& field)
{
    const TFieldType type = FieldTypeOfStream(field.typeNumber);
    return type == ftUnknown ? QStringLiteral("type number %1").arg(field.typeNumber) : fieldTypeName(type);
}

// Loads an inflated batch with caps sized for a batch of inflateCap bytes. A batch is whole when its
// stream ends where a row ends, the loader raised nothing, and its first field named "SQL" is a
// String field; anything else is damage, and nothing of it may run.
void loadBatch(const QByteArray& inflated, qint64 inflateCap, LoadedBatch& batch)
{
    batch.sql = AddMemField(1, 0, batch.data, 8000, QStringLiteral("SQL"), QStringLiteral("SQL"));
    batch.data.setLoadLimits(
        std::max<qint64>(inflateCap / UploadBatch::kInflatedBytesPerRow, 1024),
        std::max<qint64>(inflateCap * UploadBatch::kStoredBytesPerInflatedByte, 1 << 20));
    QBuffer buffer;
    buffer.setData(inflated);
    buffer.open(QIODevice::ReadOnly);
    MemLoadReport report;
    try {
        batch.data.LoadFromStream(buffer, &report);
    } catch (const std::exception& e) {
        // The loader's own refusal ("The data is incorrect", a cap) or memory running out.
        batch.damage =
            QStringLiteral("the dataset stream cannot be loaded: %1").arg(QString::fromUtf8(e.what()));
        return;
    }
    if (!report.complete) {
        batch.damage = QStringLiteral("the dataset stream is damaged: %1").arg(report.problem);
        return;
    }
    const auto sql =
        std::find_if(report.fields.begin(), report.fields.end(), [](const MemStreamFieldInfo& f) {
            return f.name.compare(QStringLiteral("SQL"), Qt::CaseInsensitive) == 0;
        });
    for (const MemLoadReport::TextWithZero& text : report.textsWithZero)
        if (text.field.compare(QStringLiteral("SQL"), Qt::CaseInsensitive) == 0)
            batch.nulAt.insert(text.row, text.position);
    if (sql == report.fields.end())
        batch.damage = QStringLiteral("the dataset stream has no field \"SQL\"");
    else if (FieldTypeOfStream(sql->typeNumber) != ftString)
        batch.damage = QStringLiteral("field \"%1\" of the dataset stream is a %2 field, not a String field")
                           .arg(sql->name, describeField(*sql));
}

// Gives the memory of a large batch back to the system: glibc keeps freed heap memory for reuse,
// so after a burst of large uploads the server would stay at its peak size.
struct TrimAfterLargeBatch
{
    qint64 bytes = 0;
    ~TrimAfterLargeBatch()
    {
        if (bytes >= UploadBatch::kTrimAfterBytes)
            ::malloc_trim(0);
    }
};

// A statement of a batch, or the reason it is refused before it runs.
struct BatchStatement
{
    QString text;
    QString refusal;
};

// The statements of one batch as they run, group by group. A statement that fails on its own is
// logged and skipped; one that finds the database unusable (busy or locked past the wait, the
// connection lost) stops the batch: the open group is rolled back and the batch answers False.
class BatchRun
{
public:
    explicit BatchRun(const QString& dbName) : m_dbName(dbName) {}

    // Runs one group inside a data lock job; false when the batch stopped.
    bool group(const QList<BatchStatement>& statements)
    {
        if (!UseDatabase(m_dbName))
            return stop(statements.value(0).text, 0, QStringLiteral("the database password was refused"));
        return StatementGroup::available() ? inTransaction(statements) : eachOnItsOwn(statements);
    }

    // Says in the operation log (and on stderr) where the batch stopped and why, with the statement
    // it stopped at (none when a commit failed).
    void logStop() const
    {
        QString reason =
            QStringLiteral("upload batch stopped: the database could not be used (%1). %2 of its statements "
                           "ran; %3 of them are stored and %4 were rolled back. ")
                .arg(m_reason)
                .arg(m_ran)
                .arg(m_stored)
                .arg(m_ran - m_stored);
        if (!m_statement.isEmpty())
            reason += QStringLiteral("This statement, its number %1, and those after it did not run or did "
                                     "not finish. ")
                          .arg(m_ran + 1);
        reason += QStringLiteral("The batch answers False: the till sends it again.");
        qCWarning(lcDataServer).noquote() << reason << "; statement:" << m_statement;
        if (m_statement.isEmpty())
            WriteOperLog(QStringLiteral("Log\\"), reason);
        else
            writeOperLogStatement(QStringLiteral("Log\\"), m_statement, reason);
    }

private:
    // The embedded engine: one transaction with a savepoint per statement.
    bool inTransaction(const QList<BatchStatement>& statements)
    {
        StatementGroup transaction;
        qsizetype stored = 0; // statements of this group whose work is committed
        // Statements that failed on their own or were refused, logged once: a group run again skips them.
        std::vector<bool> skipped(size_t(statements.size()), false);
        const auto wasSkipped = [&skipped](qsizetype i) { return bool(skipped[size_t(i)]); };
        StatementGroup::Result result = transaction.begin();
        if (result.outcome != StatementGroup::Outcome::Done)
            return stop(statements.value(0).text, stored, result.reason);
        for (qsizetype i = 0; i < statements.size(); ++i) {
            const QString& statement = statements.at(i).text;
            if (skipped[size_t(i)])
                continue;
            if (refused(statements.at(i))) {
                skipped[size_t(i)] = true;
                continue;
            }
            DataLock::setActivity(statement);
            result = transaction.run(statement);
            switch (result.outcome) {
            case StatementGroup::Outcome::Done:
                break;
            case StatementGroup::Outcome::Failed:
                CallerSql::logFailure(QStringLiteral("statement"), statement, result.reason);
                skipped[size_t(i)] = true;
                break;
            case StatementGroup::Outcome::Unavailable:
                return stop(statement, i, stored, result.reason);
            case StatementGroup::Outcome::FailedWithGroup:
                // Failed on its own, as alone, but the engine rolled back the whole group with it: it is
                // logged and skipped, and the group's statements before it run again.
                CallerSql::logFailure(QStringLiteral("statement"), statement, result.reason);
                skipped[size_t(i)] = true;
                result = transaction.begin();
                if (result.outcome != StatementGroup::Outcome::Done)
                    return stop(statements.value(stored).text, stored, result.reason);
                i = stored - 1;
                break;
            case StatementGroup::Outcome::RunsAlone: {
                // It begins, ends or nests a transaction: it runs on its own, between two groups.
                result = transaction.commit();
                if (result.outcome == StatementGroup::Outcome::FailedWithGroup) {
                    if (!oneByOne(statements, stored, i, wasSkipped))
                        return false;
                } else if (result.outcome != StatementGroup::Outcome::Done) {
                    return stop(statement, i, stored, result.reason);
                }
                stored = i;
                const CallerSql::Result alone = CallerSql::execute(statement);
                if (alone.outcome == CallerSql::Outcome::Unavailable)
                    return stop(statement, i, stored, alone.reason);
                if (!alone.done())
                    CallerSql::logFailure(QStringLiteral("statement"), statement, alone.reason);
                stored = i + 1;
                result = transaction.begin();
                if (result.outcome != StatementGroup::Outcome::Done)
                    return stop(statements.value(i + 1).text, i + 1, stored, result.reason);
                break;
            }
            }
        }
        result = transaction.commit();
        if (result.outcome == StatementGroup::Outcome::FailedWithGroup) {
            if (!oneByOne(statements, stored, statements.size(), wasSkipped))
                return false;
        } else if (result.outcome != StatementGroup::Outcome::Done) {
            return stop(QString(), statements.size(), stored, result.reason);
        }
        m_ran += statements.size();
        m_stored += statements.size();
        return true;
    }

    // Runs the statements from `from` up to `to` one by one, each stored or failing on its own,
    // passing over those `skip` names. A group whose commit failed on a constraint was rolled back and
    // runs again this way, so the one that broke the constraint fails and the others stay. False when
    // the batch stopped.
    bool oneByOne(const QList<BatchStatement>& statements, qsizetype from, qsizetype to,
                  const std::function<bool(qsizetype)>& skip)
    {
        for (qsizetype i = from; i < to; ++i) {
            if (skip(i))
                continue;
            const QString& statement = statements.at(i).text;
            DataLock::setActivity(statement);
            const CallerSql::Result result = CallerSql::execute(statement);
            if (result.outcome == CallerSql::Outcome::Unavailable)
                return stop(statement, i, i, result.reason);
            if (!result.done())
                CallerSql::logFailure(QStringLiteral("statement"), statement, result.reason);
        }
        return true;
    }

    // SQL Server: each statement commits on its own.
    bool eachOnItsOwn(const QList<BatchStatement>& statements)
    {
        if (!oneByOne(statements, 0, statements.size(),
                      [&statements](qsizetype i) { return refused(statements.at(i)); }))
            return false;
        m_ran += statements.size();
        m_stored += statements.size();
        return true;
    }

    // A statement refused before it runs is a failing statement: logged and skipped.
    static bool refused(const BatchStatement& statement)
    {
        if (statement.refusal.isEmpty())
            return false;
        CallerSql::logFailure(QStringLiteral("statement"), statement.text, statement.refusal);
        return true;
    }

    // The batch stops at `statement`, after `ran` statements of the group of which `stored` stay.
    bool stop(const QString& statement, qsizetype ran, qsizetype stored, const QString& reason)
    {
        m_statement = statement;
        m_ran += ran;
        m_stored += stored;
        m_reason = reason;
        return false;
    }
    bool stop(const QString& statement, qsizetype stored, const QString& reason)
    {
        return stop(statement, stored, stored, reason);
    }

    QString m_dbName;
    qsizetype m_ran = 0;    // statements run before the stop
    qsizetype m_stored = 0; // of them, those whose work stays
    QString m_statement;    // where it stopped
    QString m_reason;
};

} // namespace

QStringList UploadBatch::statements(const QByteArray& inflated, qint64 inflateCap)
{
    LoadedBatch batch;
    if (!inflated.isEmpty())
        loadBatch(inflated, inflateCap, batch);
    if (!batch.damage.isEmpty())
        throw std::runtime_error(batch.damage.toStdString());
    QStringList statements;
    if (!batch.data.Active())
        return statements;
    statements.reserve(batch.data.RecordCount());
    for (batch.data.First(); !batch.data.Eof(); batch.data.Next())
        statements.append(trimControl(batch.sql->AsString()));
    return statements;
}

bool UploadBatch::UpPosXsData_List(const QString& DBName, const QVariant& ValueList, qint64 inflateCap,
                                   const std::function<void()>& betweenGroups)
{
    // Nothing of a caller without the password is inflated or loaded.
    if (!DbPasswordMatches(DBName))
        return false;
    TrimAfterLargeBatch trim; // declared first: runs after everything below is freed
    auto batch = std::make_unique<LoadedBatch>();
    {
        const QByteArray packed = StreamFromVariant(ValueList);
        QByteArray inflated;
        QString error;
        const bool inflatedWhole = TClassZip::DecompressStream(packed, inflated, inflateCap, &error);
        trim.bytes = inflated.size();
        if (inflatedWhole && !inflated.isEmpty())
            loadBatch(inflated, inflateCap, *batch);
        if (!inflatedWhole || !batch->damage.isEmpty()) {
            WriteOperLog(QStringLiteral("Log\\"),
                         QStringLiteral("解压文件失败: %1 (%2 bytes uploaded; nothing run)")
                             .arg(inflatedWhole ? batch->damage : error)
                             .arg(packed.size()));
            return false;
        }
        // The inflated bytes go before anything runs: from here on the rows are the only copy.
    }
    if (!batch->data.Active())
        return true; // an empty batch
    // The statements run in groups, each one data lock job (other calls get the connection between
    // groups) and, on the embedded engine, one transaction. Blank rows are skipped.
    BatchRun run(DBName);
    TMemData& data = batch->data;
    data.First();
    qint64 row = 0;
    while (!data.Eof()) {
        QList<BatchStatement> group;
        while (group.size() < kStatementsPerJob && !data.Eof()) {
            ++row;
            BatchStatement statement{trimControl(batch->sql->AsString()), QString()};
            if (const auto nul = batch->nulAt.constFind(row); nul != batch->nulAt.constEnd())
                statement.refusal = QStringLiteral("the statement holds a NUL character at position %1; "
                                                   "nothing of it was run (the text before it is shown)")
                                        .arg(*nul);
            if (!statement.text.isEmpty() || !statement.refusal.isEmpty())
                group.append(std::move(statement));
            data.Next();
        }
        if (!DataLock::run([&] { return run.group(group); })) {
            run.logStop();
            return false;
        }
        if (betweenGroups && !data.Eof())
            betweenGroups();
    }
    return true;
}

} // namespace nv::dataserver

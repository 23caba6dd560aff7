// The upload batch of a till: one zlib stream holding an in-memory dataset stream whose field "SQL"
// carries one statement per row. The batch is checked and unpacked whole before anything runs:
//   - the password of the database field is checked first (a wrong one gives False);
//   - the bytes are inflated with a cap on the inflated size; a damaged, truncated or oversized
//     stream runs nothing, is logged, and gives False;
//   - the rows are loaded into a TMemData; a dataset stream that is cut short (its last row
//     incomplete), that the loader refuses, or that has no String field "SQL" is damaged: nothing
//     runs, "解压文件失败: <reason>" goes to the operation log, and the result is False;
// then the statements run in groups. On the embedded engine a group is one transaction with a
// savepoint per statement (one commit per group, not per statement); on SQL Server each statement
// commits on its own. A statement that fails on its own (syntax, a duplicate key, a constraint, a NUL
// character in its text) is rolled back to its savepoint, logged and skipped, and the rest still run:
// the result stays True. A statement that finds the database unusable (busy or locked past the wait,
// the connection lost, a file that cannot be written) stops the batch: the open group is rolled back,
// the groups committed before it stay, the operation log says how many statements ran and why, and
// the result is False, for the till to send the batch again. A statement that begins, ends or nests
// a transaction itself runs alone between two groups, as a statement of its own (CallerSql).
// Memory: the loader's caps are sized for a batch (rows and stored bytes in proportion to the
// inflated cap), the inflated bytes are freed before any statement runs, and memory is handed back
// to the system after a large batch; one upload peaks below three times its inflated size plus a
// constant.
#pragma once

#include "dataserver/TClassZip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace nv {
class TField;
class TMemData;
} // namespace nv

namespace nv::dataserver {

class UploadBatch
{
public:
    // Statements run one after another on the connection before other calls get their turn; on the
    // embedded engine, the statements of one transaction.
    static constexpr qsizetype kStatementsPerJob = 100;
    // The loader's caps for a batch of at most inflateCap bytes: rows (one per this many inflated
    // bytes; a row of the smallest statement takes about 20) and bytes of stored rows.
    static constexpr qint64 kInflatedBytesPerRow = 64;
    static constexpr qint64 kStoredBytesPerInflatedByte = 2;
    // A batch that inflated to at least this many bytes hands its memory back to the system.
    static constexpr qint64 kTrimAfterBytes = qint64(1) << 20;

    // `betweenGroups`, when given, is called after each group of statements has run (and committed),
    // outside the data lock: a test holds the database there as another writer would.
    static bool UpPosXsData_List(const QString& DBName, const QVariant& ValueList,
                                 qint64 inflateCap = TClassZip::kDefaultInflateCap,
                                 const std::function<void()>& betweenGroups = {});

    // The bytes of a byte-array argument: a byte string, or an array of numbers 0 to 255. Throws
    // std::invalid_argument for anything else.
    static QByteArray StreamFromVariant(const QVariant& value);

    // The statements of an inflated batch, trimmed of leading and trailing control characters and
    // blanks, in row order (empty rows included). Throws std::runtime_error, naming the damage, for a
    // damaged batch (see above).
    static QStringList statements(const QByteArray& inflated,
                                  qint64 inflateCap = TClassZip::kDefaultInflateCap);
};

// Adds a field to an in-memory dataset by type code (1 string, 2 small integer, 3 integer, 5 Boolean,
// 6 float, 8 BCD, 11 date-time, 15 blob, 24 wide string) and kind (0 data, 1 calculated, 2 lookup).
// Throws std::invalid_argument for another type code or kind.
TField* AddMemField(quint8 typeCode, quint8 kind, TMemData& dataSet, int size, const QString& fieldName,
                    const QString& displayLabel);

} // namespace nv::dataserver

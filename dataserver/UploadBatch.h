// The upload batch of a till: one zlib stream holding an in-memory dataset stream whose field "SQL"
// carries one statement per row. The batch is checked and unpacked whole before anything runs:
//   - the password of the database field is checked first (a wrong one gives False);
//   - the bytes are inflated with a cap on the inflated size; a damaged, truncated or oversized
//     stream runs nothing, is logged, and gives False;
//   - the rows are loaded into a TMemData (a stream the loader rejects fails the call);
// then each statement runs through the statement worker. A failing statement is logged by the worker
// and skipped: tills send their batch again, so the rest still runs and the result stays True.
#pragma once

#include "dataserver/TClassZip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace nv {
class TField;
class TMemData;
} // namespace nv

namespace nv::dataserver {

class UploadBatch
{
public:
    // Statements run one after another on the connection before other calls get their turn.
    static constexpr qsizetype kStatementsPerJob = 100;

    static bool UpPosXsData_List(const QString& DBName, const QVariant& ValueList,
                                 qint64 inflateCap = TClassZip::kDefaultInflateCap);

    // The bytes of a byte-array argument: a byte string, or an array of numbers 0 to 255. Throws
    // std::invalid_argument for anything else.
    static QByteArray StreamFromVariant(const QVariant& value);

    // The statements of an inflated batch, trimmed of leading and trailing control characters and
    // blanks, in row order (empty rows included). Throws when the loader rejects the stream.
    static QStringList Statements(const QByteArray& inflated);
};

// Adds a field to an in-memory dataset by type code (1 string, 2 small integer, 3 integer, 5 Boolean,
// 6 float, 8 BCD, 11 date-time, 15 blob, 24 wide string) and kind (0 data, 1 calculated, 2 lookup).
// Throws std::invalid_argument for another type code or kind.
TField* AddMemField(quint8 typeCode, quint8 kind, TMemData& dataSet, int size, const QString& fieldName,
                    const QString& displayLabel);

} // namespace nv::dataserver

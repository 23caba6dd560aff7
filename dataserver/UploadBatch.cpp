// Unpacking and running an upload batch.
#include "dataserver/UploadBatch.h"

#include "foundation/core/ConnectSettings.h"
#include "foundation/core/OperLog.h"
#include "foundation/core/Variant.h"
#include "foundation/data/DataLock.h"
#include "foundation/data/DataWorkers.h"
#include "memdata/TMemData.h"

#include <QBuffer>

#include <algorithm>
#include <stdexcept>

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

QStringList UploadBatch::Statements(const QByteArray& inflated)
{
    TMemData dataSet;
    TField* sql = AddMemField(1, 0, dataSet, 8000, QStringLiteral("SQL"), QStringLiteral("SQL"));
    QBuffer buffer;
    buffer.setData(inflated);
    buffer.open(QIODevice::ReadOnly);
    dataSet.LoadFromStream(buffer);
    QStringList statements;
    statements.reserve(dataSet.RecordCount());
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        statements.append(trimControl(sql->AsString()));
    dataSet.Close();
    return statements;
}

bool UploadBatch::UpPosXsData_List(const QString& DBName, const QVariant& ValueList, qint64 inflateCap)
{
    // DbPassword is set on the database thread; it is read there too.
    if (!DataLock::run([&] { return SplitDbName(DBName).second == DbPassword; }))
        return false;
    const QByteArray packed = StreamFromVariant(ValueList);
    QByteArray inflated;
    QString error;
    if (!TClassZip::DecompressStream(packed, inflated, inflateCap, &error)) {
        WriteOperLog(QStringLiteral("Log\\"),
                     QStringLiteral("解压文件失败: %1 (%2 bytes uploaded; nothing run)")
                         .arg(error)
                         .arg(packed.size()));
        return false;
    }
    const QStringList statements = Statements(inflated);
    inflated.clear();
    // Each statement is one worker call, as ever; they run in groups inside one data lock job, so the
    // batch does not pay a thread hand-off per statement, while other calls still get the connection
    // between groups.
    for (qsizetype from = 0; from < statements.size(); from += kStatementsPerJob) {
        const qsizetype to = std::min(statements.size(), from + kStatementsPerJob);
        DataLock::run([&] {
            for (qsizetype i = from; i < to; ++i)
                if (!statements[i].isEmpty())
                    ExecSqlLocal(DBName, statements[i], false); // a failure is logged; tills send again
        });
    }
    return true;
}

} // namespace nv::dataserver

// Reading a dataset stream into a dataset.
#include "memdata/TMemDataStreamReader.h"

#include "memdata/FieldValues.h"
#include "memdata/MemDataError.h"
#include "memdata/TField.h"
#include "memdata/TMemBlobFieldReader.h"
#include "memdata/TMemData.h"
#include "memdata/TMemOrdinalFieldReader.h"
#include "memdata/TMemStringFieldReaderVer191.h"

#include <cmath>
#include <cstring>

namespace nv {

namespace {

// The band limits, compared in extended precision: the double nearest to 1.85 lies above the
// extended value nearest to it, and so does the double nearest to 1.905.
bool belowBand185(double version)
{
    // For example, a stream version stored as the double 1.85 is not below 1.85L, so it reads in
    // the 1.85 band rather than the one below.
    return static_cast<long double>(version) < 1.85L;
}
bool belowBand1905(double version)
{
    return static_cast<long double>(version) < 1.905L;
}

// Bytes a stored row costs besides its block: its entries in the row list and the record-id list.
constexpr qint64 kRowOverhead = sizeof(char*) + sizeof(qint32);

// Blob and one-byte text values are decoded as single-byte text, two-byte text is copied as UTF-16
// up to its length, and any other type goes through nativeToVariant.
QVariant readerValueAsVariant(const TMemFieldReader& reader)
{
    const TFieldType type = reader.fieldType();
    if (isBlobType(type))
        return decodeSingleByteText(reader.blobText().constData(),
                                    static_cast<int>(reader.blobText().size()));
    if (CharSizeOf(type) == 1) {
        const char* text = reader.valueBuffer();
        return decodeSingleByteText(
            text, BufferTextLength(text, type, static_cast<int>(reader.valueBufferLength())));
    }
    if (CharSizeOf(type) == 2) {
        // The buffer length is halved to give a length in two-byte characters.
        const int length =
            BufferTextLength(reader.valueBuffer(), type, static_cast<int>(reader.valueBufferLength() / 2));
        QString text(length, Qt::Uninitialized);
        std::memcpy(text.data(), reader.valueBuffer(), static_cast<size_t>(length) * 2);
        return text;
    }
    return nativeToVariant(reader.valueBuffer(), type, static_cast<int>(reader.valueBufferLength()), true);
}

} // namespace

TMemDataStreamReader::TMemDataStreamReader(TMemData& dataSet, QIODevice& stream)
    : TMemDataStreamer(dataSet, stream)
{
}

void TMemDataStreamReader::Read()
{
    if (m_input.atEnd()) {
        m_complete = true; // an empty stream: no rows, nothing missing
        return;
    }
    // A marker without its version double means the stream was cut short.
    if (!ReadVersion()) {
        cut(QStringLiteral("the stream ends inside its version"));
        return;
    }
    if (!ReadFieldDescriptors()) {
        // Cut short while reading them; otherwise there are no rows to read.
        m_complete = m_problem.isEmpty();
        return;
    }
    // The plans are built over the data fields collected here, so this order is required.
    CollectDataFields();
    buildPlans();
    // Row numbers are 1-based and used only in messages; the loop ends at the stream's end after a
    // whole row, or on a cut.
    for (qint64 row = 1;; ++row) {
        const qint64 before = m_input.Position();
        if (!ReadRecord()) {
            cut(QStringLiteral("row %1 is cut short or cannot be read (at byte %2)").arg(row).arg(before));
            return;
        }
        // A row that consumes nothing would be read again and again without end.
        if (m_input.Position() == before) {
            cut(QStringLiteral("row %1 holds no bytes").arg(row));
            return;
        }
        // A row is stored only after every reader has read its value, so a row cut short never
        // reaches the dataset.
        StoreRecord();
        if (m_input.atEnd()) {
            m_complete = true;
            return;
        }
    }
}

MemLoadReport TMemDataStreamReader::report() const
{
    MemLoadReport report;
    // One entry for each descriptor read, including fields that matched no dataset field.
    for (const auto& reader : m_readers)
        report.fields.push_back({reader->Name(), reader->typeNumber(), reader->declaredSize()});
    report.complete = m_complete;
    report.problem = m_problem;
    // A row cut short is not stored: what it held is not reported either.
    for (const MemLoadReport::TextWithZero& text : m_textsWithZero)
        if (text.row <= m_dataSet.memFields().RecordCount())
            report.textsWithZero.push_back(text);
    return report;
}

bool TMemDataStreamReader::ReadVersion()
{
    char marker[3];
    if (!m_input.Read(marker, 3))
        return false;
    if (std::memcmp(marker, "Ver", 3) == 0) {
        double version = 0;
        if (!m_input.ReadValue(version))
            return false;
        // A NaN or a version below 1 is read as 1.0.
        m_version = (std::isnan(version) || version < 1.0) ? 1.0 : version;
        return true;
    }
    // Version 0 marks a stream without the marker; after rewinding, its first bytes are read again
    // as the field count.
    m_version = 0;
    // Back to where this stream started (the start of the device in every use of the loader).
    return m_input.rewind();
}

TMemDataStreamReader::ReaderFactory TMemDataStreamReader::ReaderClassFor(qint16 typeNumber) const
{
    switch (ValueKindOf(FieldTypeOfStream(typeNumber))) {
    case vkBlob:
        return &TMemFieldReader::Create<TMemBlobFieldReader>;
    case vkText:
        // The text reader depends on the version band: below 1.85, below 1.905, or later; version
        // 0 uses the first.
        if (belowBand185(m_version))
            return &TMemFieldReader::Create<TMemStringFieldReader>;
        if (belowBand1905(m_version))
            return &TMemFieldReader::Create<TMemStringFieldReaderVer190>;
        return &TMemFieldReader::Create<TMemStringFieldReaderVer191>;
    case vkFixed:
    default:
        return &TMemFieldReader::Create<TMemOrdinalFieldReader>;
    }
}

bool TMemDataStreamReader::ReadFieldDescriptors()
{
    qint32 count = 0;
    if (!m_input.ReadValue(count)) {
        cut(QStringLiteral("the stream ends inside its field count"));
        return false;
    }
    // A zero or negative count returns false with no problem recorded, which Read takes as a
    // complete stream without rows.
    if (count <= 0)
        return false;
    if (count > kMaxDescriptors)
        raiseMemDataError(memdata_text::kDataIncorrect);
    for (qint32 i = 0; i < count; ++i) {
        qint32 declaredSize = 0;
        qint16 typeNumber = 0;
        qint16 nameLength = 0;
        if (!m_input.ReadValue(declaredSize) || !m_input.ReadValue(typeNumber) ||
            !m_input.ReadValue(nameLength)) {
            cut(QStringLiteral("the stream ends inside field descriptor %1 of %2").arg(i + 1).arg(count));
            return false;
        }
        // Names over 255 bytes are refused, which keeps the read within the 256-byte buffer; a
        // negative length reads as zero bytes.
        if (nameLength > 255)
            raiseMemDataError(memdata_text::kDataIncorrect);
        char nameBytes[256];
        const int length = nameLength > 0 ? nameLength : 0;
        if (!m_input.Read(nameBytes, length)) {
            cut(QStringLiteral("the stream ends inside field descriptor %1 of %2").arg(i + 1).arg(count));
            return false;
        }
        // The name ends at its first zero byte, if any.
        const void* zero = std::memchr(nameBytes, 0, static_cast<size_t>(length));
        const int nameSize = zero ? static_cast<int>(static_cast<const char*>(zero) - nameBytes) : length;
        const QString name = decodeSingleByteText(nameBytes, nameSize);
        // A reader is made even for an empty or unknown name, so its value is still read and the
        // stream stays in step.
        TField* field = name.isEmpty() ? nullptr : m_dataSet.FindField(name);
        m_readers.push_back(
            ReaderClassFor(typeNumber)(name, field, declaredSize, typeNumber, m_input.remaining()));
    }
    // Descriptors that end the stream mean there are no rows.
    return !m_readers.empty() && !m_input.atEnd();
}

void TMemDataStreamReader::buildPlans()
{
    m_plans.clear();
    for (TField* field : m_dataFields) {
        FieldPlan plan;
        plan.field = field;
        plan.reader = ReaderForField(field);
        // Blob fields always get a plan; a missing reader is handled when the row is stored.
        if (field->IsBlob()) {
            plan.mode = FieldPlan::Blob;
            m_plans.push_back(std::move(plan));
            continue;
        }
        plan.column = MemFieldOf(field);
        // Fields with no stored column get no plan.
        if (plan.column == nullptr)
            continue;
        // No stream field for this column: every row stores null.
        if (plan.reader == nullptr) {
            plan.mode = FieldPlan::Null;
        } else {
            const TFieldType from = plan.reader->fieldType();
            const TFieldType to = plan.column->DataType();
            // Text of the same character size, or the same fixed type, is used as it stands; for
            // example, an ftSmallint stream value for an ftInteger column goes through Convert.
            const bool bothText = CharSizeOf(from) > 0 && CharSizeOf(from) == CharSizeOf(to);
            // The stream's type decides how a value is read; a value of another type than its column
            // is converted through its variant, one of an unknown type copied as raw bytes.
            if (bothText || (from == to && CharSizeOf(from) == 0))
                plan.mode = FieldPlan::Direct;
            else if (from == ftUnknown)
                plan.mode = FieldPlan::Raw;
            else
                plan.mode = FieldPlan::Convert;
            // Room for the column's value plus a terminating character.
            plan.scratch.assign(static_cast<size_t>(plan.column->DataSize() + 2), 0);
        }
        m_plans.push_back(std::move(plan));
    }
}

bool TMemDataStreamReader::ReadRecord()
{
    // m_row counts every row attempted, including one that is cut short.
    ++m_row;
    for (const auto& reader : m_readers) {
        if (!reader->ReadValue(m_input, m_version))
            return false;
        // Zero characters inside text are recorded only for readers bound to a field and holding a
        // value.
        if (reader->Bound() && reader->hasValue() == 1 && reader->zeroInsideAt() > 0)
            m_textsWithZero.push_back({m_row, reader->Name(), reader->zeroInsideAt()});
    }
    return true;
}

const void* TMemDataStreamReader::valueFor(FieldPlan& plan)
{
    const TMemFieldReader& reader = *plan.reader;
    // Any state other than 1 stores a null value.
    if (reader.hasValue() != 1)
        return nullptr;
    switch (plan.mode) {
    case FieldPlan::Direct:
        return reader.valueBuffer();
    case FieldPlan::Raw: {
        // Raw bytes are cut to the column size minus one character, and the zeroed buffer supplies
        // the terminator.
        const int room = plan.column->DataSize() - plan.column->charSize();
        std::memset(plan.scratch.data(), 0, plan.scratch.size());
        std::memcpy(plan.scratch.data(), reader.valueBuffer(),
                    static_cast<size_t>(std::min<qint64>(reader.valueBufferLength(), room)));
        return plan.scratch.data();
    }
    case FieldPlan::Convert: {
        std::memset(plan.scratch.data(), 0, plan.scratch.size());
        const QVariant value = readerValueAsVariant(reader);
        // A null value or a failed conversion stores null rather than a partial value.
        if (VarIsNull(value) ||
            !variantToNativeOf(value, plan.scratch.data(), plan.column->DataType(), plan.field->Size(), true))
            return nullptr;
        return plan.scratch.data();
    }
    default:
        return nullptr;
    }
}

void TMemDataStreamReader::StoreRecord()
{
    TMemFields& columns = m_dataSet.memFields();
    // The row limit is checked before any part of the row is stored.
    if (columns.RecordCount() >= m_dataSet.maxLoadRows())
        raiseMemDataError(memdata_text::kDataIncorrect);
    // The row starts with its record id in column 0 (the hidden record-id column).
    TMemField* first = columns.Item(0);
    // The record id is one more than the stored rows: 1 for the first row, and so on.
    if (first->DataType() == ftInteger || first->DataType() == ftAutoInc) {
        const qint32 recordId = columns.RecordCount() + 1;
        first->InsertValueAt(columns.RecordCount(), &recordId);
    } else {
        columns.startRow();
    }
    MemBlobSlots* slots = nullptr;
    // A slot array is added for every row only when the dataset has blob fields, which keeps the
    // blob list aligned with the rows.
    if (m_dataSet.BlobFieldCount() > 0) {
        m_dataSet.blobList().push_back(
            std::make_unique<MemBlobSlots>(static_cast<size_t>(m_dataSet.BlobFieldCount())));
        slots = m_dataSet.blobList().back().get();
    }
    // The first column has already started the row, so the new row's index is the count minus one.
    const int lastRow = columns.RecordCount() - 1;
    for (FieldPlan& plan : m_plans) {
        if (plan.mode == FieldPlan::Blob) {
            // With no stream field, the blob slot stays empty.
            if (plan.reader == nullptr)
                continue;
            QByteArray blob;
            // Blob readers give their bytes as they are, text readers give their text encoded as
            // single bytes, and any other stream type leaves the blob empty.
            if (isBlobType(plan.reader->fieldType()))
                blob = plan.reader->blobText();
            else if (CharSizeOf(plan.reader->fieldType()) > 0 && plan.reader->hasValue() == 1)
                blob = encodeSingleByteText(readerValueAsVariant(*plan.reader).toString());
            m_blobBytes += blob.size();
            m_dataSet.SetBlobSlot(*slots, plan.field->Offset(), blob);
            continue;
        }
        // Every non-blob column receives a value or null for this row, keeping the columns the
        // same length.
        plan.column->InsertValueAt(lastRow, plan.mode == FieldPlan::Null ? nullptr : valueFor(plan));
    }
    columns.finishRow();
    // The check runs after the row is stored, so it counts this row.
    checkLimits();
}

void TMemDataStreamReader::checkLimits()
{
    const TMemFields& columns = m_dataSet.memFields();
    // On a 64-bit build kRowOverhead is 8 + 4 = 12, so 10 rows add 120 bytes to the stored bytes,
    // plus the blob bytes and the per-row cost of the slot arrays.
    qint64 bytes = columns.storedBytes() + columns.RecordCount() * kRowOverhead + m_blobBytes;
    if (m_dataSet.BlobFieldCount() > 0)
        bytes += columns.RecordCount() * static_cast<qint64>(sizeof(void*) + sizeof(MemBlobSlots) +
                                                             m_dataSet.BlobFieldCount() * sizeof(QByteArray));
    if (bytes > m_dataSet.maxLoadBytes())
        raiseMemDataError(memdata_text::kDataIncorrect);
}

} // namespace nv

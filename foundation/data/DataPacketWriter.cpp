// Streaming data packet encoder; see DataPacketWriter.h and docs/datapacket.md.
#include "foundation/data/DataPacketWriter.h"

#include "foundation/core/Variant.h"
#include "foundation/data/CellText.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <msgpack.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace nv {

namespace {

using Packer = msgpack::packer<DataPacketWriter::Buffer>;

// True for a finite double with no fraction whose magnitude is below 9.2e18, just under 2^63
// (about 9.223e18), so the cast to qint64 that callers make afterwards stays in range; NaN,
// infinities and values like 2.5 give false.
bool isIntegral(double d)
{
    return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18;
}

// Direct reads of the common stored types, without QVariant's conversion machinery (every cell of a
// large query passes here).
template <class T> T stored(const QVariant& value)
{
    // Reads the QVariant's storage as a T without conversion; each caller only uses it after
    // checking that the value's metaType id is exactly the one for T, so stored<double> is only
    // applied to a Double.
    return *static_cast<const T*>(value.constData());
}

} // namespace

// Writes the packet map's header at once: 2 keys (fields, rows) for a plain packet and 3 for a
// delta, whose states key is appended by finish. Each field becomes a 4-key map, and its type is
// kept in m_types so every later cell can be checked against its column.
DataPacketWriter::DataPacketWriter(const QList<PacketField>& fields, bool delta) : m_delta(delta)
{
    Packer packer(m_out);
    packer.pack_map(delta ? 3 : 2);
    packKey(KeyFields);
    packer.pack_array(uint32_t(fields.size()));
    m_types.reserve(fields.size());
    for (const PacketField& field : fields) {
        packer.pack_map(4);
        packKey(KeyName);
        packStr(field.name.toUtf8());
        packKey(KeyType);
        packer.pack_int(int(field.type));
        packKey(KeySize);
        packer.pack_int32(field.size);
        packKey(KeyFlags);
        packer.pack_uint32(field.flags);
        m_types.append(field.type);
    }
    packKey(KeyRows);
    // The row count is not known until the end: a 32-bit array header, filled in by finish().
    m_rowCountOffset = m_out.used;
    const char placeholder[5] = {char(0xdd), 0, 0, 0, 0};
    m_out.write(placeholder, 5);

    // Every row is a msgpack array with one element per field, so its header is the same for all
    // rows; it is packed once here and beginRow only copies these bytes.
    Buffer header;
    Packer(header).pack_array(uint32_t(fields.size()));
    m_rowHeader = header.bytes.left(header.used);
}

void DataPacketWriter::packKey(const char* key)
{
    // Packs a key as a msgpack str header followed by the key's bytes, without the terminating
    // zero.
    const size_t n = std::strlen(key);
    Packer(m_out).pack_str(uint32_t(n)).pack_str_body(key, uint32_t(n));
}

void DataPacketWriter::packStr(const QByteArray& utf8)
{
    Packer(m_out).pack_str(uint32_t(utf8.size())).pack_str_body(utf8.constData(), uint32_t(utf8.size()));
}

void DataPacketWriter::Buffer::grow(qsizetype n)
{
    // At least doubles the buffer and always leaves 4096 bytes of slack beyond the request: an
    // empty buffer asked for 5 bytes grows to 4101, and one of 10000 bytes grows to 20000.
    bytes.resize(std::max(bytes.size() * 2, used + n + 4096));
}

void DataPacketWriter::packText(QStringView text)
{
    // Room for the longest UTF-8 form (3 bytes per UTF-16 unit) behind the largest header it could need;
    // the text is then moved up to the header its real length needs.
    const qsizetype units = text.size();
    // The provisional header is sized for the worst case of 3 UTF-8 bytes per UTF-16 unit: 20
    // units give 60 bytes, which is above 31, so a 2-byte str8 header is reserved.
    const qsizetype provisional = units * 3 <= 31 ? 1 : units * 3 <= 0xff ? 2 : units * 3 <= 0xffff ? 3 : 5;
    char* start = m_out.reserve(provisional + units * 3);
    uchar* out = reinterpret_cast<uchar*>(start + provisional);
    const char16_t* in = text.utf16();
    for (qsizetype i = 0; i < units; ++i) {
        // The reserve of 3 bytes per unit always holds: ASCII writes 1, BMP characters up to 3,
        // and a surrogate pair 4 bytes for 2 units.
        char32_t c = in[i];
        if (c < 0x80) {
            *out++ = uchar(c);
            continue;
        }
        // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as 4 bytes, and the low unit
        // is skipped.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units && in[i + 1] >= 0xdc00 && in[i + 1] <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (in[i + 1] - 0xdc00);
            ++i;
            *out++ = uchar(0xf0 | (c >> 18));
            *out++ = uchar(0x80 | ((c >> 12) & 0x3f));
            *out++ = uchar(0x80 | ((c >> 6) & 0x3f));
            *out++ = uchar(0x80 | (c & 0x3f));
            continue;
        }
        // An unpaired surrogate is replaced by U+FFFD, which is written as 3 bytes like any other
        // character from U+0800 up.
        if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd; // a lone surrogate is not text
        if (c < 0x800) {
            *out++ = uchar(0xc0 | (c >> 6));
            *out++ = uchar(0x80 | (c & 0x3f));
        } else {
            *out++ = uchar(0xe0 | (c >> 12));
            *out++ = uchar(0x80 | ((c >> 6) & 0x3f));
            *out++ = uchar(0x80 | (c & 0x3f));
        }
    }
    // The real length can never exceed the units × 3 used for the provisional header, so the final
    // header is never larger. In the 20-unit ASCII case the length is 20, the header shrinks to 1
    // byte, and the text is moved down by one.
    const qsizetype length = reinterpret_cast<char*>(out) - (start + provisional);
    const qsizetype header = length <= 31 ? 1 : length <= 0xff ? 2 : length <= 0xffff ? 3 : 5;
    if (header != provisional)
        std::memmove(start + header, start + provisional, size_t(length));
    uchar* h = reinterpret_cast<uchar*>(start);
    // These are msgpack's str forms: fixstr (0xa0 | length) up to 31 bytes, str8 up to 255, str16
    // up to 65535 and str32 beyond, each followed by a big-endian length.
    switch (header) {
    case 1:
        h[0] = uchar(0xa0 | length);
        break;
    case 2:
        h[0] = 0xd9;
        h[1] = uchar(length);
        break;
    case 3:
        h[0] = 0xda;
        h[1] = uchar(length >> 8);
        h[2] = uchar(length);
        break;
    default:
        h[0] = 0xdb;
        h[1] = uchar(length >> 24);
        h[2] = uchar(length >> 16);
        h[3] = uchar(length >> 8);
        h[4] = uchar(length);
        break;
    }
    // The text is only committed here, after the header has been placed, so the bytes reserved but
    // unused past it are overwritten by the next write.
    m_out.used += header + length;
}

void DataPacketWriter::packInt(qint64 value)
{
    Packer(m_out).pack_int64(value);
}

void DataPacketWriter::packDouble(double value)
{
    Packer(m_out).pack_double(value);
}

void DataPacketWriter::beginRow()
{
    // Also resets the column, so each row starts at field 0; endRow then checks that the row was
    // filled completely.
    m_out.write(m_rowHeader.constData(), size_t(m_rowHeader.size()));
    m_column = 0;
}

void DataPacketWriter::endRow()
{
    // Only completed rows are counted, and finish writes that count into the rows header.
    if (m_column != m_types.size())
        throw std::logic_error("DataPacketWriter: a row needs one cell per field");
    ++m_rows;
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short. Exactly
// the texts that survive the round trip through UTF-16 unchanged.
bool isValidUtf8(const uchar* p, qsizetype size)
{
    const uchar* end = p + size;
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t code;
        // Lead bytes from 0xc2 upward exclude 0xc0 and 0xc1, which could only start an overlong
        // 2-byte form. 0xf5 and above, and stray continuation bytes (0x80 to 0xbf), are rejected
        // by the final else.
        if (c >= 0xc2 && c <= 0xdf)
            more = 1, code = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef)
            more = 2, code = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4)
            more = 3, code = c & 0x07;
        else
            return false;
        // Fails when fewer than `more` bytes follow the lead byte, which is a sequence cut off by
        // the end of the text.
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        // Rejects 3-byte overlong forms and surrogates, and 4-byte overlong forms and code points
        // above U+10FFFF, such as 0xf4 0x90 0x80 0x80.
        if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (more == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        p += more + 1;
    }
    return true;
}

} // namespace

bool DataPacketWriter::writeUtf8Text(const char* data, qsizetype size)
{
    // Running past the last field is a programming error, so it throws; the false returns below
    // are for data the caller can still send through writeCell.
    if (m_column >= m_types.size())
        throw std::logic_error("DataPacketWriter: more cells than fields");
    if (cellFormOf(m_types[m_column]) != CellForm::Text ||
        !isValidUtf8(reinterpret_cast<const uchar*>(data), size))
        return false;
    // A str32 header cannot hold a longer length, so such a text is refused rather than truncated.
    if (size > qsizetype(std::numeric_limits<quint32>::max()))
        return false;
    Packer(m_out).pack_str(uint32_t(size)).pack_str_body(data, uint32_t(size));
    ++m_column;
    return true;
}

bool DataPacketWriter::writeInt64Cell(qint64 value)
{
    if (m_column >= m_types.size())
        throw std::logic_error("DataPacketWriter: more cells than fields");
    const FieldType type = m_types[m_column];
    // A value for a non-integer field goes through writeCell, which advances m_column itself when
    // it succeeds; this function advances it only on its own path.
    if (cellFormOf(type) != CellForm::Integer)
        return writeCell(QVariant(qlonglong(value)));
    qint64 low, high;
    // The integer field's type bounds its values; a value outside them is refused with nothing
    // written and the column unchanged.
    integerRangeOf(type, low, high);
    if (value < low || value > high)
        return false;
    packInt(value);
    ++m_column;
    return true;
}

bool DataPacketWriter::writeDoubleCell(double value)
{
    if (m_column >= m_types.size())
        throw std::logic_error("DataPacketWriter: more cells than fields");
    if (cellFormOf(m_types[m_column]) != CellForm::Float)
        return writeCell(QVariant(value));
    packDouble(value);
    ++m_column;
    return true;
}

void DataPacketWriter::writeNull()
{
    // 0xc0 is msgpack nil. It is written whatever the field's type, and the column always
    // advances.
    m_out.put(char(0xc0));
    ++m_column;
}

void DataPacketWriter::writeUnassigned()
{
    if (!m_delta)
        throw std::logic_error("DataPacketWriter: unassigned cells belong to deltas only");
    // An unassigned cell is a msgpack ext of type UnassignedExtType with an empty payload.
    Packer(m_out).pack_ext(0, UnassignedExtType);
    ++m_column;
}

bool DataPacketWriter::writeCell(const QVariant& value)
{
    if (m_column >= m_types.size())
        throw std::logic_error("DataPacketWriter: more cells than fields");
    // Empty is tested before Null so that in a delta it becomes unassigned instead of nil; a plain
    // packet has no unassigned cells, so there Empty writes nil too.
    if (VarIsEmpty(value)) {
        if (m_delta)
            writeUnassigned();
        else
            writeNull();
        return true;
    }
    if (value.isNull()) {
        writeNull();
        return true;
    }
    const FieldType type = m_types[m_column];
    bool written = false;
    // The write functions below only pack the cell and report whether they could, and the column
    // advances here only when they did. After a false return the caller can still write a cell for
    // the same field, for example with writeNull.
    switch (cellFormOf(type)) {
    case CellForm::Text:
        written = writeText(value);
        break;
    case CellForm::Integer:
        written = writeInteger(type, value);
        break;
    case CellForm::Boolean:
        written = writeBoolean(value);
        break;
    case CellForm::Float:
        written = writeFloat(value);
        break;
    case CellForm::Currency:
        written = writeCurrency(value);
        break;
    case CellForm::Decimal:
        written = writeDecimal(value);
        break;
    case CellForm::Date:
        written = writeDate(value);
        break;
    case CellForm::Time:
        written = writeTime(value);
        break;
    case CellForm::DateTime:
        written = writeDateTime(value);
        break;
    case CellForm::Binary:
        written = writeBinary(value);
        break;
    }
    if (written)
        ++m_column;
    return written;
}

bool DataPacketWriter::writeText(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        // A QString is encoded directly from its UTF-16 storage; other types are converted to a
        // QString first and encoded from a UTF-8 copy.
        packText(*static_cast<const QString*>(value.constData()));
        return true;
    case QMetaType::QByteArray:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return false;
    default:
        break;
    }
    // A Currency in a text field is written as its decimal text, built from the scaled amount,
    // rather than through a QString conversion.
    if (value.metaType() == QMetaType::fromType<Currency>()) {
        packStr(currencyToDecimalText(value.value<Currency>().scaled).toUtf8());
        return true;
    }
    if (!value.canConvert<QString>())
        return false;
    packStr(value.toString().toUtf8());
    return true;
}

bool DataPacketWriter::writeInteger(FieldType type, const QVariant& value)
{
    qint64 n = 0;
    switch (value.metaType().id()) {
    case QMetaType::Int:
        n = stored<int>(value);
        break;
    case QMetaType::LongLong:
        n = stored<qlonglong>(value);
        break;
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
        // The smaller signed types, and long, always fit in qint64, so a plain conversion is
        // enough.
        n = value.toLongLong();
        break;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong: {
        const quint64 u = value.toULongLong();
        // Unsigned values above 2^63 − 1 cannot be represented and are refused before the cast.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return false;
        n = qint64(u);
        break;
    }
    case QMetaType::Bool:
        n = value.toBool() ? 1 : 0;
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        // A whole number stored as floating point (the embedded engine does that) is fine; a
        // fraction is not an integer.
        const double d =
            value.metaType().id() == QMetaType::Double ? stored<double>(value) : value.toDouble();
        if (!isIntegral(d))
            return false;
        n = qint64(d);
        break;
    }
    case QMetaType::QString: {
        bool ok = false;
        // Text is parsed after trimming, so " 42 " is accepted, while "4.2" or "42abc" fails the
        // parse and is refused.
        n = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        break;
    }
    default:
        return false;
    }
    qint64 low, high;
    // A value can pass the conversion above and still exceed the field's own range; it is then
    // refused.
    integerRangeOf(type, low, high);
    if (n < low || n > high)
        return false;
    packInt(n);
    return true;
}

bool DataPacketWriter::writeBoolean(const QVariant& value)
{
    bool b;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        b = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        b = value.toLongLong() != 0;
        break;
    case QMetaType::QString: {
        const QString s = value.toString().trimmed();
        // Only "1", "0", "true" and "false", ignoring case and surrounding spaces, are accepted;
        // "yes" or "2" is refused.
        if (s == QLatin1String("1") || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            b = true;
        else if (s == QLatin1String("0") || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            b = false;
        else
            return false;
        break;
    }
    default:
        return false;
    }
    // 0xc3 and 0xc2 are msgpack's true and false.
    m_out.put(char(b ? 0xc3 : 0xc2));
    return true;
}

bool DataPacketWriter::writeFloat(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::Double) {
        packDouble(stored<double>(value));
        return true;
    }
    if (value.metaType() == QMetaType::fromType<Currency>()) {
        packDouble(value.value<Currency>().toDouble());
        return true;
    }
    // Byte arrays, booleans and date/time values are refused even where QVariant could convert
    // them to a double, so a true is never silently stored as 1.0.
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QTime:
        return false;
    default:
        break;
    }
    bool ok = false;
    const double d = value.metaType().id() == QMetaType::QString ? value.toString().trimmed().toDouble(&ok)
                                                                 : value.toDouble(&ok);
    if (!ok)
        return false;
    packDouble(d);
    return true;
}

bool DataPacketWriter::writeCurrency(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Currency>()) {
        packInt(value.value<Currency>().scaled);
        return true;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const auto scaled = currencyFromDecimalText(value.toString().trimmed());
        if (!scaled)
            return false;
        packInt(*scaled);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d =
            value.metaType().id() == QMetaType::Double ? stored<double>(value) : value.toDouble();
        // Only amounts below 9.2e14 in magnitude are accepted, so the amount × 10,000 stays below
        // about 9.2e18 and fits in qint64.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e14)
            return false;
        packInt(Currency::fromDouble(d).scaled);
        return true;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const qint64 n = value.toLongLong();
        // Guards n × 10,000 against qint64 overflow: the bound is 922337203685477, and anything
        // larger in magnitude is refused.
        if (n > std::numeric_limits<qint64>::max() / 10000 || n < std::numeric_limits<qint64>::min() / 10000)
            return false;
        packInt(n * 10000);
        return true;
    }
    default:
        return false;
    }
}

bool DataPacketWriter::writeDecimal(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Currency>()) {
        packStr(currencyToDecimalText(value.value<Currency>().scaled).toUtf8());
        return true;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString s = value.toString().trimmed();
        // Text is written as given after trimming, but only when isDecimalText accepts it.
        if (!isDecimalText(s))
            return false;
        packStr(s.toUtf8());
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return false;
        // Fixed notation with the shortest digits that round-trip the double, so 0.1 becomes "0.1"
        // and 1e20 becomes "100000000000000000000", with no exponent.
        packStr(QString::number(d, 'f', QLocale::FloatingPointShortest).toUtf8());
        return true;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        packStr(value.toString().toUtf8());
        return true;
    default:
        return false;
    }
}

bool DataPacketWriter::writeDate(const QVariant& value)
{
    QDate date;
    QTime ignored;
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        date = value.toDate();
        break;
    case QMetaType::QDateTime:
        date = value.toDateTime().date();
        break;
    case QMetaType::QString:
        // A stored date with a time part keeps its date.
        if (!parseDateTimeParts(QStringView(*static_cast<const QString*>(value.constData())).trimmed(), date,
                                ignored))
            return false;
        break;
    default:
        return false;
    }
    // m_scratch is reused for every date, time and date-time cell, so those cells do not allocate
    // a new QByteArray each time.
    m_scratch.clear();
    if (!appendDateText(m_scratch, date))
        return false;
    packStr(m_scratch);
    return true;
}

bool DataPacketWriter::writeTime(const QVariant& value)
{
    std::optional<QTime> time;
    switch (value.metaType().id()) {
    case QMetaType::QTime:
        time = value.toTime();
        break;
    case QMetaType::QDateTime:
        time = value.toDateTime().time();
        break;
    case QMetaType::QString:
        time = parseTimeText(QStringView(*static_cast<const QString*>(value.constData())).trimmed());
        break;
    default:
        // Any other type leaves `time` empty, and the check below refuses it.
        break;
    }
    m_scratch.clear();
    if (!time || !appendTimeText(m_scratch, *time))
        return false;
    packStr(m_scratch);
    return true;
}

bool DataPacketWriter::writeDateTime(const QVariant& value)
{
    m_scratch.clear();
    bool ok = false;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        ok = appendDateTimeText(m_scratch, value.toDateTime());
        break;
    case QMetaType::QDate:
        // A QDate alone becomes a date-time at midnight.
        ok = appendDateTimeText(m_scratch, value.toDate(), QTime(0, 0));
        break;
    case QMetaType::QString: {
        // Text as the embedded engine stores it: parsed into parts and written straight into the
        // packet, never through a local-time value (every row of a large query passes here).
        QDate date;
        QTime time;
        if (!parseDateTimeParts(QStringView(*static_cast<const QString*>(value.constData())).trimmed(), date,
                                time))
            return false;
        int y, mo, d;
        date.getDate(&y, &mo, &d);
        // Restricting the year to 1 to 9999 guarantees four digits, so the fixed-width layout
        // below always produces exactly 23 characters.
        if (y < 1 || y > 9999)
            return false;
        char* out = m_out.reserve(24);
        const int ms = time.msec(), h = time.hour(), mi = time.minute(), sec = time.second();
        // 0xb7 is msgpack fixstr (0xa0 | 23). The text follows as zero-padded
        // yyyy-MM-ddTHH:mm:ss.zzz, written straight into the reserved space.
        const char text[24] = {char(0xb7), // text of 23 bytes
                               char('0' + y / 1000),
                               char('0' + y / 100 % 10),
                               char('0' + y / 10 % 10),
                               char('0' + y % 10),
                               '-',
                               char('0' + mo / 10),
                               char('0' + mo % 10),
                               '-',
                               char('0' + d / 10),
                               char('0' + d % 10),
                               'T',
                               char('0' + h / 10),
                               char('0' + h % 10),
                               ':',
                               char('0' + mi / 10),
                               char('0' + mi % 10),
                               ':',
                               char('0' + sec / 10),
                               char('0' + sec % 10),
                               '.',
                               char('0' + ms / 100),
                               char('0' + ms / 10 % 10),
                               char('0' + ms % 10)};
        std::memcpy(out, text, 24);
        m_out.used += 24;
        return true;
    }
    default:
        break;
    }
    // The QDateTime and QDate branches report success through ok; the text branch has already
    // returned, and any other type is refused here.
    if (!ok)
        return false;
    packStr(m_scratch);
    return true;
}

bool DataPacketWriter::writeBinary(const QVariant& value)
{
    QByteArray bytes;
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        bytes = value.toByteArray();
        break;
    case QMetaType::QString:
        // A string in a binary field is stored as its UTF-8 bytes.
        bytes = value.toString().toUtf8();
        break;
    default:
        return false;
    }
    Packer(m_out).pack_bin(uint32_t(bytes.size())).pack_bin_body(bytes.constData(), uint32_t(bytes.size()));
    return true;
}

QByteArray DataPacketWriter::finish(const QList<RowState>& states)
{
    // A plain packet must come without states and a delta with them. The one exception is a delta
    // with no rows, which may also pass none; a plain packet passed states, or a delta with rows
    // passed none, throws.
    if (m_delta != !states.isEmpty() && !(m_delta && m_rows == 0))
        throw std::logic_error("DataPacketWriter: a delta needs one state per row, a plain packet none");
    if (m_delta && states.size() != m_rows)
        throw std::logic_error("DataPacketWriter: a delta needs one state per row");
    // The rows array header holds a 32-bit count, so more rows than that cannot be expressed.
    if (m_rows > std::numeric_limits<quint32>::max())
        throw std::length_error("DataPacketWriter: too many rows for one packet");
    const quint32 rows = quint32(m_rows);
    // The +1 skips the 0xdd marker, and the count is stored big-endian as msgpack requires.
    char* header = m_out.bytes.data() + m_rowCountOffset + 1;
    header[0] = char(rows >> 24);
    header[1] = char(rows >> 16);
    header[2] = char(rows >> 8);
    header[3] = char(rows);
    // The states key is written after the rows, which matches the 3-key map announced by the
    // constructor for a delta.
    if (m_delta) {
        packKey(KeyStates);
        Packer packer(m_out);
        packer.pack_array(uint32_t(states.size()));
        for (RowState state : states)
            packer.pack_int(int(state));
    }
    // The buffer is cut to the bytes actually written and handed over by move, so finish ends this
    // writer's use.
    m_out.bytes.truncate(m_out.used);
    return std::move(m_out.bytes);
}

} // namespace nv

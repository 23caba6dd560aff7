// MessagePack encoding of automation values; see ValueCodec.h for the layout.
#include "comserver/ValueCodec.h"

#include "foundation/core/Variant.h"

#include <msgpack.hpp>

#include <QDate>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace nv::com {

namespace {

// Used to turn a time of day into a fraction of a day and back: 06:00 is 21,600,000 ms, so 0.25.
constexpr double kMillisecondsPerDay = 86400000.0;
// Automation dates cover the years 100 to 9999.
constexpr double kFirstAutomationDay = -657434.0;
// The decoder refuses a date-time number at or past this value, or below kFirstAutomationDay,
// before converting it.
constexpr double kLastAutomationDay = 2958466.0;

// Day zero of automation dates, a function-local static built once on first use; toAutomationDate
// counts days from it, and a bare QTime is encoded on it.
const QDate& automationDayZero()
{
    static const QDate day(1899, 12, 30);
    return day;
}

// Output adapter the library's packer writes through; each write appends to the QByteArray it
// points at, so pieces written by separate packers on one array follow one another.
struct ByteArrayStream
{
    QByteArray* out;
    void write(const char* data, size_t size) { out->append(data, static_cast<qsizetype>(size)); }
};

// Writes the eight bytes of value most significant first: the lowest byte goes to target[7] and
// each shift brings the next one, so 0x0102 ends as six zero bytes then 01 02.
void putBigEndian64(char* target, quint64 value)
{
    for (int i = 7; i >= 0; --i) {
        target[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

// The library's packer, with doubles always in their float 64 form: its pack_double sends a whole
// number as an integer, so the receiver would get another type (3.0 as 3, -0.0 as 0), and it converts
// 2^64 to an integer that cannot hold it.
class Packer : public msgpack::packer<ByteArrayStream>
{
public:
    // Keeps its own reference to the stream so packFloat64 can write raw bytes alongside the base
    // class's output.
    explicit Packer(ByteArrayStream& stream) : msgpack::packer<ByteArrayStream>(stream), m_stream(stream) {}

    // Writes the 9-byte float 64 form by hand: the 0xcb marker, then the double's IEEE bits
    // big-endian, copied with memcpy so no numeric conversion touches them.
    void packFloat64(double value)
    {
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        char bytes[9];
        bytes[0] = static_cast<char>(0xcb);
        putBigEndian64(bytes + 1, bits);
        m_stream.write(bytes, sizeof bytes);
    }

private:
    ByteArrayStream& m_stream;
};

// What a QVariant of type T holds, by reference: no copy, no conversion. The caller checked the type.
template <class T> const T& held(const QVariant& value)
{
    // Reads the stored object in place; with a wrong T it would reinterpret another type's
    // storage, so each call sits in a case that has matched typeId.
    return *static_cast<const T*>(value.constData());
}

// Inverse of putBigEndian64: each byte shifts in from the right, read as unsigned so a byte of
// 0x80 or more does not sign-extend into the upper bits.
quint64 getBigEndian64(const char* source)
{
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(source[i]);
    return value;
}

// Writes an extension of exactly 8 payload bytes: the header with the type, then the payload
// big-endian.
void packExt8(Packer& packer, ValueCodec::ExtType type, quint64 payload)
{
    char bytes[8];
    putBigEndian64(bytes, payload);
    packer.pack_ext(8, type);
    packer.pack_ext_body(bytes, 8);
}

// The header length is the UTF-8 byte count, not the QString's length in UTF-16 units, so
// non-ASCII text gets the right size.
void packString(Packer& packer, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    packer.pack_str(static_cast<uint32_t>(utf8.size()));
    packer.pack_str_body(utf8.constData(), static_cast<uint32_t>(utf8.size()));
}

// Recursive encoder behind every append; depth counts the containers around value, and each array
// or map element goes one level deeper.
void packValue(Packer& packer, const QVariant& value, int depth)
{
    // Depths 0 to 64 are accepted, so a value can be 65 levels deep; this bounds the recursion.
    if (depth > 64)
        throw EncodeError("value nested too deeply to send");
    // An invalid QVariant is automation Empty, sent as a zero-length extension so the receiver can
    // tell it from Null (nil).
    if (!value.isValid()) {
        packer.pack_ext(0, ValueCodec::ExtEmpty);
        return;
    }
    const int type = value.typeId();
    switch (type) {
    case QMetaType::Nullptr:
        packer.pack_nil();
        return;
    case QMetaType::Bool:
        if (value.toBool())
            packer.pack_true();
        else
            packer.pack_false();
        return;
    case QMetaType::Int:
        // int is read in place; the other signed sizes below go through toLongLong, all packed as
        // 64-bit signed.
        packer.pack_int64(held<int>(value));
        return;
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        packer.pack_int64(value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        // Unsigned types keep the unsigned path, so values above the signed 64-bit range are not
        // wrapped negative.
        packer.pack_uint64(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        // Float widens to double, so the wire carries only float 64; the decoder likewise turns a
        // float32 into double.
        packer.packFloat64(value.toDouble());
        return;
    case QMetaType::QString:
        packString(packer, held<QString>(value));
        return;
    // A single QChar is sent as a one-character string; nothing on the wire marks it as a char.
    case QMetaType::QChar:
        packString(packer, value.toString());
        return;
    case QMetaType::QByteArray: {
        const QByteArray& bytes = held<QByteArray>(value);
        packer.pack_bin(static_cast<uint32_t>(bytes.size()));
        packer.pack_bin_body(bytes.constData(), static_cast<uint32_t>(bytes.size()));
        return;
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: {
        // All three date types become one QDateTime: a date at the start of its local day, a bare
        // time on day zero so it encodes as a fraction only (18:00 gives 0.75).
        QDateTime dateTime;
        if (type == QMetaType::QDateTime)
            dateTime = value.toDateTime();
        else if (type == QMetaType::QDate)
            dateTime = value.toDate().startOfDay();
        else
            dateTime = QDateTime(automationDayZero(), value.toTime());
        if (!dateTime.isValid()) {
            // An unset date has no automation date; it travels as Null.
            packer.pack_nil();
            return;
        }
        // The double's bits go out unchanged in an 8-byte extension; the decoder copies them back
        // with memcpy.
        double days = ValueCodec::toAutomationDate(dateTime);
        quint64 bits;
        std::memcpy(&bits, &days, sizeof bits);
        packExt8(packer, ValueCodec::ExtDateTime, bits);
        return;
    }
    case QMetaType::QStringList: {
        // Elements go out as plain strings without a depth check, since they cannot nest.
        const QStringList list = value.toStringList();
        packer.pack_array(static_cast<uint32_t>(list.size()));
        for (const QString& item : list)
            packString(packer, item);
        return;
    }
    case QMetaType::QVariantList: {
        const QVariantList& list = held<QVariantList>(value);
        packer.pack_array(static_cast<uint32_t>(list.size()));
        for (const QVariant& item : list)
            packValue(packer, item, depth + 1);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap& map = held<QVariantMap>(value);
        // QVariantMap iterates in key order, so equal maps encode to equal bytes.
        packer.pack_map(static_cast<uint32_t>(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            packString(packer, it.key());
            packValue(packer, it.value(), depth + 1);
        }
        return;
    }
    default:
        break;
    }
    if (type == qMetaTypeId<nv::Currency>()) {
        // The scaled value's bit pattern is sent as unsigned; the decoder casts it back to qint64,
        // so a negative amount survives the trip.
        packExt8(packer, ValueCodec::ExtCurrency, static_cast<quint64>(value.value<nv::Currency>().scaled));
        return;
    }
    if (type == qMetaTypeId<nv::ObjectRef>()) {
        packExt8(packer, ValueCodec::ExtObject, value.value<nv::ObjectRef>().id);
        return;
    }
    // Reached for every type not matched above; typeName can be null, hence the "?".
    throw EncodeError(std::string("a value of type ") + (value.typeName() ? value.typeName() : "?") +
                      " cannot be sent");
}

// Builds QVariants from the parser's events. Returning false stops the parser; `error` says why.
// Given fields, a map at the top is read into them instead (ValueCodec::decodeMap).
class VariantBuilder
{
public:
    // inputSize bounds every declared count in open(); fields, when given, redirects only the
    // outermost map.
    VariantBuilder(const ValueCodec::Limits& limits, size_t inputSize,
                   ValueCodec::MapFields* fields = nullptr)
        : m_limits(limits), m_inputSize(inputSize), m_fields(fields)
    {
    }

    // Moves the root out; meaningful once haveRoot() is true and the root did not go into fields.
    QVariant takeRoot() { return std::move(m_root); }
    bool haveRoot() const { return m_haveRoot; }
    bool rootInFields() const { return m_rootInFields; }
    const std::string& error() const { return m_error; }

    bool visit_nil() { return put(nv::VarNull()); }
    bool visit_boolean(bool v) { return put(QVariant(v)); }
    // Picks the narrowest type: 5 becomes int, 3,000,000,000 qlonglong, and only values above
    // 2^63-1 qulonglong.
    bool visit_positive_integer(uint64_t v)
    {
        if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return put(QVariant(static_cast<int>(v)));
        if (v <= static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
            return put(QVariant(static_cast<qlonglong>(v)));
        return put(QVariant(static_cast<qulonglong>(v)));
    }
    // Negative values never need unsigned: -5 is int, -3,000,000,000 qlonglong.
    bool visit_negative_integer(int64_t v)
    {
        if (v >= std::numeric_limits<int>::min())
            return put(QVariant(static_cast<int>(v)));
        return put(QVariant(static_cast<qlonglong>(v)));
    }
    bool visit_float32(float v) { return put(QVariant(static_cast<double>(v))); }
    bool visit_float64(double v) { return put(QVariant(v)); }
    bool visit_str(const char* v, uint32_t size)
    {
        // A string read while a map expects its key becomes that key instead of a value.
        if (!m_stack.empty() && m_stack.back().isMap && m_stack.back().inKey) {
            Level& top = m_stack.back();
            // A field's key needs no QString: its name says it, in the error of a repeated key too.
            top.field = top.intoFields ? fieldIndex(std::string_view(v, size)) : -1;
            if (top.field < 0)
                top.key = QString::fromUtf8(v, static_cast<qsizetype>(size));
            top.haveKey = true;
            return true;
        }
        return put(QVariant(QString::fromUtf8(v, static_cast<qsizetype>(size))));
    }
    bool visit_bin(const char* v, uint32_t size)
    {
        return put(QVariant(QByteArray(v, static_cast<qsizetype>(size))));
    }
    // Payload sizes are checked exactly per type, so a short or long payload is refused rather
    // than read past or partly used.
    bool visit_ext(const char* v, uint32_t size)
    {
        // The parser hands the type byte first, then the payload.
        if (size < 1)
            return fail("extension value without a type");
        const auto type = static_cast<signed char>(v[0]);
        const char* payload = v + 1;
        const uint32_t payloadSize = size - 1;
        switch (type) {
        case ValueCodec::ExtEmpty:
            if (payloadSize != 0)
                return fail("Empty carries no payload");
            return put(QVariant());
        case ValueCodec::ExtCurrency:
            if (payloadSize != 8)
                return fail("currency needs 8 bytes");
            // The unsigned bits are cast to signed, restoring a negative amount packed as its bit
            // pattern.
            return put(QVariant::fromValue(nv::Currency{static_cast<qint64>(getBigEndian64(payload))}));
        case ValueCodec::ExtDateTime: {
            if (payloadSize != 8)
                return fail("date-time needs 8 bytes");
            const quint64 bits = getBigEndian64(payload);
            double days;
            std::memcpy(&days, &bits, sizeof days);
            // The range check runs before fromAutomationDate, so NaN, infinities and huge numbers
            // never reach the date arithmetic.
            if (!std::isfinite(days) || days < kFirstAutomationDay || days >= kLastAutomationDay)
                return fail("date-time out of range");
            return put(QVariant(ValueCodec::fromAutomationDate(days)));
        }
        case ValueCodec::ExtObject:
            if (payloadSize != 8)
                return fail("object reference needs 8 bytes");
            return put(QVariant::fromValue(nv::ObjectRef{getBigEndian64(payload)}));
        default:
            return fail("unknown extension type " + std::to_string(type));
        }
    }
    // Both container starts go through open(), which enforces the depth, count and element limits
    // before anything is allocated.
    bool start_array(uint32_t count) { return open(false, count); }
    bool start_array_item() { return true; }
    bool end_array_item() { return true; }
    bool end_array() { return close(); }
    bool start_map(uint32_t count) { return open(true, count); }
    // Marks the top map as reading a key; visit_str sets haveKey, and put refuses any other value
    // arriving while inKey holds.
    bool start_map_key()
    {
        m_stack.back().inKey = true;
        m_stack.back().haveKey = false;
        return true;
    }
    bool end_map_key()
    {
        // Second guard for a key that supplied no text; put already refuses non-text values while
        // inKey holds.
        if (!m_stack.back().haveKey)
            return fail("map key is not text");
        m_stack.back().inKey = false;
        return true;
    }
    bool start_map_value() { return true; }
    bool end_map_value() { return true; }
    bool end_map() { return close(); }
    // Only the first message is kept, so a cause recorded earlier by fail() is not overwritten.
    void parse_error(size_t /*parsedOffset*/, size_t errorOffset)
    {
        if (m_error.empty())
            m_error = "malformed value at byte " + std::to_string(errorOffset);
    }
    void insufficient_bytes(size_t /*parsedOffset*/, size_t /*errorOffset*/)
    {
        if (m_error.empty())
            m_error = "value is cut short";
    }

private:
    // One open array or map; list or map fills as elements arrive and becomes a QVariant when it
    // closes.
    struct Level
    {
        bool isMap = false;
        bool inKey = false;
        bool haveKey = false;
        bool intoFields = false; // the map at the top, read into m_fields
        int field = -1;          // intoFields: the current key's index in m_fields, -1 for another key
        QString key;
        QVariantList list;
        QVariantMap map;
    };

    // Linear search over at most 64 names; the index doubles as the bit in present.
    int fieldIndex(std::string_view key) const
    {
        const auto& names = m_fields->names;
        const auto it = std::find(names.begin(), names.end(), key);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    bool fail(const std::string& message)
    {
        if (m_error.empty())
            m_error = message;
        return false;
    }

    bool open(bool isMap, uint32_t count)
    {
        // The stack holds the open containers, so with maxDepth 32 the 33rd nested container is
        // refused.
        if (static_cast<int>(m_stack.size()) >= m_limits.maxDepth)
            return fail("value nested deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        // Every element takes at least one byte, so a count beyond the input is a lie.
        if (count > m_inputSize)
            return fail("count " + std::to_string(count) + " exceeds the bytes available");
        // The total runs over the whole value, each map entry counted once, so many small
        // containers cannot get past maxElements together.
        m_elements += count;
        if (m_elements > m_limits.maxElements)
            return fail("more than " + std::to_string(m_limits.maxElements) + " elements");
        Level level;
        level.isMap = isMap;
        // Only the outermost map when fields are given; maps nested inside it build QVariantMaps
        // as usual.
        level.intoFields = isMap && m_fields && m_stack.empty();
        if (!isMap)
            level.list.reserve(static_cast<qsizetype>(std::min<uint32_t>(count, 1024)));
        m_stack.push_back(std::move(level));
        return true;
    }

    bool close()
    {
        // Moved out before pop_back, since put() below may add to the new top.
        Level done = std::move(m_stack.back());
        m_stack.pop_back();
        // The fields map has already put its values in place, so it yields no QVariant; haveRoot
        // still marks the value as complete.
        if (done.intoFields) {
            m_haveRoot = true;
            m_rootInFields = true;
            return true;
        }
        return done.isMap ? put(QVariant(std::move(done.map))) : put(QVariant(std::move(done.list)));
    }

    // Routes each finished value: with no open container it becomes the root, otherwise it is
    // appended to the array or stored under the map's current key.
    bool put(QVariant value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            m_haveRoot = true;
            return true;
        }
        Level& top = m_stack.back();
        if (!top.isMap) {
            top.list.append(std::move(value));
            return true;
        }
        if (top.inKey)
            return fail("map key is not text");
        if (top.intoFields)
            return putField(top, std::move(value));
        // A repeated key is an error rather than a silent overwrite.
        if (top.map.contains(top.key))
            return fail("map key \"" + top.key.toStdString() + "\" appears twice");
        top.map.insert(top.key, std::move(value));
        return true;
    }

    // Values for known names go to their slot and set their bit; a bit already set, including one
    // set before decodeMap was called, counts as a repeat.
    bool putField(Level& top, QVariant value)
    {
        if (top.field >= 0) {
            const auto index = static_cast<std::size_t>(top.field);
            if (m_fields->has(index))
                return fail("map key \"" + std::string(m_fields->names[index]) + "\" appears twice");
            m_fields->present |= quint64{1} << index;
            m_fields->values[index] = std::move(value);
            return true;
        }
        // Another key's value is dropped; the key is kept to refuse it the second time.
        if (m_otherKeys.contains(top.key))
            return fail("map key \"" + top.key.toStdString() + "\" appears twice");
        // The key can be moved out, as it is not read again once recorded.
        m_otherKeys.insert(std::move(top.key));
        return true;
    }

    const ValueCodec::Limits& m_limits;
    size_t m_inputSize;
    ValueCodec::MapFields* m_fields;
    // The keys of the top map that are none of m_fields; a set, as a peer may send a great many.
    QSet<QString> m_otherKeys;
    std::vector<Level> m_stack;
    qint64 m_elements = 0;
    QVariant m_root;
    bool m_haveRoot = false;
    bool m_rootInFields = false;
    std::string m_error;
};

// Runs the parser over all of `bytes`; throws DecodeError for anything but one whole value.
void parseWhole(const QByteArray& bytes, VariantBuilder& builder)
{
    // offset ends where parsing stopped, which gives the position in the trailing-bytes message.
    size_t offset = 0;
    msgpack::parse_return result;
    try {
        result =
            msgpack::detail::parse_imp(bytes.constData(), static_cast<size_t>(bytes.size()), offset, builder);
    } catch (const std::exception& e) {
        // Exceptions from the library are turned into DecodeError, so callers see one error type.
        throw DecodeError(std::string("malformed value: ") + e.what());
    }
    switch (result) {
    case msgpack::PARSE_SUCCESS:
        // Success without a root means the parser produced no value at all.
        if (!builder.haveRoot())
            throw DecodeError("no value decoded");
        return;
    case msgpack::PARSE_EXTRA_BYTES:
        throw DecodeError("trailing bytes after the value at byte " + std::to_string(offset));
    case msgpack::PARSE_CONTINUE:
        throw DecodeError("value is cut short");
    default:
        // Parse errors and visitor stops both land here, with the first message the builder
        // recorded.
        throw DecodeError(builder.error().empty() ? std::string("malformed value") : builder.error());
    }
}

} // namespace

// Starts at depth 0, allowing the full 65 levels of nesting.
void ValueCodec::append(QByteArray& out, const QVariant& value)
{
    append(out, value, 0);
}

// Each call makes its own packer over out, so calls append one after another; depth lets a value
// written inside a hand-built map count the levels already around it.
void ValueCodec::append(QByteArray& out, const QVariant& value, int depth)
{
    ByteArrayStream stream{&out};
    Packer packer(stream);
    packValue(packer, value, depth);
}

QByteArray ValueCodec::encode(const QVariant& value)
{
    QByteArray out;
    append(out, value);
    return out;
}

// Writes only the header; the caller must follow it with exactly entries key/value pairs for the
// bytes to parse.
void ValueCodec::appendMapHeader(QByteArray& out, quint32 entries)
{
    ByteArrayStream stream{&out};
    Packer(stream).pack_map(entries);
}

// Sends the bytes as given, without checking that they are valid UTF-8.
void ValueCodec::appendUtf8(QByteArray& out, std::string_view utf8)
{
    ByteArrayStream stream{&out};
    Packer packer(stream);
    packer.pack_str(static_cast<uint32_t>(utf8.size()));
    packer.pack_str_body(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

void ValueCodec::appendText(QByteArray& out, const QString& text)
{
    ByteArrayStream stream{&out};
    Packer packer(stream);
    packString(packer, text);
}

void ValueCodec::appendUnsigned(QByteArray& out, quint64 value)
{
    ByteArrayStream stream{&out};
    Packer(stream).pack_uint64(value);
}

void ValueCodec::appendSigned(QByteArray& out, qint64 value)
{
    ByteArrayStream stream{&out};
    Packer(stream).pack_int64(value);
}

// An empty input is refused up front with its own message rather than reported by the parser as
// cut short.
QVariant ValueCodec::decode(const QByteArray& bytes, const Limits& limits)
{
    if (bytes.isEmpty())
        throw DecodeError("no value: the input is empty");
    VariantBuilder builder(limits, static_cast<size_t>(bytes.size()));
    parseWhole(bytes, builder);
    return builder.takeRoot();
}

bool ValueCodec::decodeMap(const QByteArray& bytes, const Limits& limits, MapFields& fields)
{
    // present is a 64-bit mask, so at most 64 names fit, and putField writes values[index] for any
    // matched name.
    if (fields.names.size() > 64 || fields.values.size() < fields.names.size())
        throw std::logic_error("decodeMap takes at most 64 names and a value for each");
    if (bytes.isEmpty())
        throw DecodeError("no value: the input is empty");
    VariantBuilder builder(limits, static_cast<size_t>(bytes.size()), &fields);
    parseWhole(bytes, builder);
    // False when the top value was anything but a map; that value is decoded and checked, then
    // discarded.
    return builder.rootInFields();
}

// Converts to local time, counts whole days from day zero and adds the time of day as a fraction;
// before day zero the fraction is subtracted, so 06:00 on the day before gives -1.25 and noon two
// days after gives 2.5.
double ValueCodec::toAutomationDate(const QDateTime& dateTime)
{
    const QDateTime local = dateTime.toLocalTime();
    const auto days = static_cast<double>(automationDayZero().daysTo(local.date()));
    const double fraction = local.time().msecsSinceStartOfDay() / kMillisecondsPerDay;
    return days >= 0 ? days + fraction : days - fraction;
}

// The integer part picks the day and the absolute fraction the time, matching toAutomationDate on
// both sides of zero: -1.25 is the day before at 06:00.
QDateTime ValueCodec::fromAutomationDate(double days)
{
    double whole = std::trunc(days);
    auto msecs = static_cast<qint64>(std::llround(std::fabs(days - whole) * kMillisecondsPerDay));
    // Rounding a fraction just under 1 can give a full day of milliseconds; it carries into the
    // day so the time stays below 24:00. For -1.9999999999 the result is day zero at 00:00.
    if (msecs >= static_cast<qint64>(kMillisecondsPerDay)) {
        msecs -= static_cast<qint64>(kMillisecondsPerDay);
        whole += 1;
    }
    const QDate date = automationDayZero().addDays(static_cast<qint64>(whole));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

} // namespace nv::com

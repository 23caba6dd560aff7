// The value encoding of the wire protocol: automation values (foundation/core/Variant.h) as
// MessagePack. Empty and Null stay distinct (Empty is an extension type, Null is nil); currency,
// date-time and callback-object references are extension types; text is UTF-8, byte arrays are bin,
// arrays are arrays. Maps with text keys carry the message envelopes (and data packets).
//
// Extension types (payloads big-endian, as MessagePack's own numbers):
//   0  Empty       no payload
//   1  currency    8 bytes: signed 64-bit, the value times 10,000
//   2  date-time   8 bytes: IEEE double, days since 1899-12-30 00:00 local time, the fraction being
//                  the time of day (before that day: the integer part counts back, the fraction forward)
//   3  object      8 bytes: unsigned 64-bit object id, owned by the side that sent the value
//
// The decoder reads outside input: it never trusts a count before it has checked it against the
// bytes that are there, bounds nesting depth and the total number of elements, and rejects trailing
// bytes. Every failure is a DecodeError with a message saying what was wrong and where.
//
// A reader that knows the keys of a map it expects (the message envelopes) can have it read straight
// into its fields (decodeMap), and a writer that knows them can write the map piece by piece
// (appendMapHeader and the other append functions), neither going through a QVariantMap; the bytes
// and the checks are those of decode() and append().
#pragma once

#include "foundation/core/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <span>
#include <string_view>

namespace nv::com {

class DecodeError : public Error
{
public:
    using Error::Error;
};

class EncodeError : public Error
{
public:
    using Error::Error;
};

class ValueCodec
{
public:
    enum ExtType : signed char
    {
        ExtEmpty = 0,
        ExtCurrency = 1,
        ExtDateTime = 2,
        ExtObject = 3
    };

    struct Limits
    {
        int maxDepth = 32;              // arrays and maps inside each other
        qint64 maxElements = 1'000'000; // array elements plus map entries in one value
    };

    // The fields of a map read by decodeMap(): the value under names[i] lands in values[i] (keys are
    // compared as their UTF-8 bytes). At most 64 names.
    struct MapFields
    {
        std::span<const std::string_view> names;
        std::span<QVariant> values; // as many as names
        quint64 present = 0;        // bit i: names[i] was in the map

        bool has(std::size_t i) const { return (present >> i) & 1u; }
    };

    // Appends the encoding of `value` to `out`. Throws EncodeError for a type the protocol cannot carry.
    static void append(QByteArray& out, const QVariant& value);
    static QByteArray encode(const QVariant& value);

    // The pieces of a map written by hand: its header, then each entry's key (appendUtf8) and value.
    // `depth` is how deep the value sits in the whole (a map's values: 1); it bounds nesting as
    // append() does for a value written whole.
    static void appendMapHeader(QByteArray& out, quint32 entries);
    static void appendUtf8(QByteArray& out, std::string_view utf8);
    static void appendText(QByteArray& out, const QString& text);
    static void appendUnsigned(QByteArray& out, quint64 value);
    static void appendSigned(QByteArray& out, qint64 value);
    static void append(QByteArray& out, const QVariant& value, int depth);

    // Decodes exactly one value that fills `bytes`. Integers come back as int when they fit 32 bits,
    // else qlonglong (or qulonglong above the signed range); 32-bit floats as double; dates as local
    // QDateTime; maps as QVariantMap.
    static QVariant decode(const QByteArray& bytes, const Limits& limits);
    static QVariant decode(const QByteArray& bytes) { return decode(bytes, Limits()); }
    // Decodes as decode() does, with the same checks and errors, but a map that fills `bytes` is read
    // into `fields` instead of a QVariantMap: entries under other keys are decoded, checked and
    // dropped (a key given twice is refused, whichever it is). False when the value is no map.
    static bool decodeMap(const QByteArray& bytes, const Limits& limits, MapFields& fields);

    // The date-time extension's number: days since 1899-12-30 local time, as automation counts them.
    static double toAutomationDate(const QDateTime& dateTime);
    static QDateTime fromAutomationDate(double days);
};

} // namespace nv::com

// The typed comparison that sorting, searching and index items share.
#include "memdata/StoredValueComparer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace nv {
namespace {

using Kind = StoredValueComparer::Kind;

// Copies a value's host bytes into a buffer of exactly its size, which is the form in which the
// comparer reads stored numbers.
template <typename T> QByteArray bytes(T v)
{
    QByteArray b(sizeof v, '\0');
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Builds a zero-padded buffer of width bytes. A text as long as the width keeps no terminating
// zero, which the "unterminated at the width" case relies on.
QByteArray text8(const char* utf8, int width = 16)
{
    QByteArray b(width, '\0');
    std::memcpy(b.data(), utf8, qMin<size_t>(std::strlen(utf8), width));
    return b;
}

// Builds a buffer of UTF-16 code units. width is in bytes, so 32 holds 16 characters.
QByteArray text16(const QString& s, int width = 32)
{
    QByteArray b(width, '\0');
    std::memcpy(b.data(), s.utf16(), qMin<size_t>(s.size() * 2, width));
    return b;
}

// Precision byte, sign-and-scale byte, packed digits.
QByteArray bcd(const char* digits, int scale, bool negative = false)
{
    // Digits are packed two to a byte, high nibble first, after the two header bytes. For example,
    // "12345" packs as 0x12, 0x34, 0x50.
    QByteArray b(34, '\0');
    const int n = int(std::strlen(digits));
    b[0] = char(n);
    b[1] = char((negative ? 0x80 : 0) | scale);
    for (int i = 0; i < n; ++i) {
        const int d = digits[i] - '0';
        b[2 + i / 2] = char(uchar(b[2 + i / 2]) | (i % 2 == 0 ? d << 4 : d));
    }
    return b;
}

// An empty a or b is passed to the comparer as nullptr, that is, as a null value. width is used by
// the text kinds.
struct Case
{
    const char* name;
    Kind kind;
    QByteArray a, b; // empty = null
    bool ignoreCase;
    int expected;
    int width = 16;
};

TEST(StoredValueComparer, OrdersEachKindOfValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In "BCD as currency", 123.45 and 123.449 are compared at four decimals, so 123.4500 is
    // greater than 123.4490. In the next case but one, 1.00004 rounds to 1.0000.
    const Case cases[] = {
        {"null before value", Kind::Int32, {}, bytes<qint32>(-5), false, -1},
        {"value after null", Kind::Int32, bytes<qint32>(-5), {}, false, 1},
        {"both null", Kind::Text8, {}, {}, false, 0},
        {"smallint is signed", Kind::Int16, bytes<qint16>(-1), bytes<qint16>(1), false, -1},
        {"word is unsigned", Kind::UInt16, bytes<quint16>(0xFFFF), bytes<quint16>(1), false, 1},
        {"integer", Kind::Int32, bytes<qint32>(7), bytes<qint32>(7), false, 0},
        {"largeint beyond 32 bits", Kind::Int64, bytes<qint64>(1LL << 40), bytes<qint64>(1LL << 33), false,
         1},
        {"boolean: any non-zero is true", Kind::Boolean, bytes<quint16>(2), bytes<quint16>(1), false, 0},
        {"boolean: false first", Kind::Boolean, bytes<quint16>(0), bytes<quint16>(5), false, -1},
        {"double", Kind::Double, bytes(-0.5), bytes(0.25), false, -1},
        {"minus zero equals zero", Kind::Double, bytes(-0.0), bytes(0.0), false, 0},
        {"NaN after numbers", Kind::Double, bytes(nan), bytes(1e300), false, 1},
        {"BCD as currency", Kind::Bcd, bcd("12345", 2), bcd("123449", 3), false, 1},
        {"BCD sign", Kind::Bcd, bcd("1", 0, true), bcd("0", 0), false, -1},
        {"BCD beyond four decimals rounds", Kind::Bcd, bcd("100004", 5), bcd("10000", 4), false, 0},
        {"time stamps are all equal", Kind::AllEqual, bytes<qint64>(1), bytes<qint64>(2), false, 0},
        {"text: case matters", Kind::Text8, text8("abc"), text8("ABC"), false, -1},
        {"text: case ignored", Kind::Text8, text8("abc"), text8("ABC"), true, 0},
        {"text: letters before case", Kind::Text8, text8("B"), text8("a"), false, 1},
        {"text: prefix first", Kind::Text8, text8("ab"), text8("abc"), false, -1},
        {"text: pinyin order", Kind::Text8, text8("\xE5\x8C\x97\xE4\xBA\xAC"),
         text8("\xE4\xB8\x8A\xE6\xB5\xB7"), false, -1},
        {"text: unterminated at the width", Kind::Text8, text8("abcd", 4), text8("abcd", 4), false, 0, 4},
        {"wide text", Kind::Text16, text16(QStringLiteral("x")), text16(QStringLiteral("Y")), true, -1, 32},
    };
    // Every case is checked in both argument orders and must give the negated result, so expected
    // stays within -1, 0 and 1.
    for (const Case& c : cases) {
        const void* a = c.a.isEmpty() ? nullptr : c.a.constData();
        const void* b = c.b.isEmpty() ? nullptr : c.b.constData();
        EXPECT_EQ(StoredValueComparer::Compare(c.kind, a, b, c.ignoreCase, c.width), c.expected) << c.name;
        EXPECT_EQ(StoredValueComparer::Compare(c.kind, b, a, c.ignoreCase, c.width), -c.expected) << c.name;
    }
}

} // namespace
} // namespace nv

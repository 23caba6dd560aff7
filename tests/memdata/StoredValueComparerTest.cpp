// The typed comparison that sorting, searching and index items share.
#include "memdata/StoredValueComparer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace nv {
namespace {

using Kind = StoredValueComparer::Kind;

template <typename T> QByteArray Bytes(T v)
{
    QByteArray b(sizeof v, '\0');
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

QByteArray Text8(const char* utf8, int width = 16)
{
    QByteArray b(width, '\0');
    std::memcpy(b.data(), utf8, qMin<size_t>(std::strlen(utf8), width));
    return b;
}

QByteArray Text16(const QString& s, int width = 32)
{
    QByteArray b(width, '\0');
    std::memcpy(b.data(), s.utf16(), qMin<size_t>(s.size() * 2, width));
    return b;
}

// Precision byte, sign-and-scale byte, packed digits.
QByteArray Bcd(const char* digits, int scale, bool negative = false)
{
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
    const Case cases[] = {
        {"null before value", Kind::Int32, {}, Bytes<qint32>(-5), false, -1},
        {"value after null", Kind::Int32, Bytes<qint32>(-5), {}, false, 1},
        {"both null", Kind::Text8, {}, {}, false, 0},
        {"smallint is signed", Kind::Int16, Bytes<qint16>(-1), Bytes<qint16>(1), false, -1},
        {"word is unsigned", Kind::UInt16, Bytes<quint16>(0xFFFF), Bytes<quint16>(1), false, 1},
        {"integer", Kind::Int32, Bytes<qint32>(7), Bytes<qint32>(7), false, 0},
        {"largeint beyond 32 bits", Kind::Int64, Bytes<qint64>(1LL << 40), Bytes<qint64>(1LL << 33), false,
         1},
        {"boolean: any non-zero is true", Kind::Boolean, Bytes<quint16>(2), Bytes<quint16>(1), false, 0},
        {"boolean: false first", Kind::Boolean, Bytes<quint16>(0), Bytes<quint16>(5), false, -1},
        {"double", Kind::Double, Bytes(-0.5), Bytes(0.25), false, -1},
        {"minus zero equals zero", Kind::Double, Bytes(-0.0), Bytes(0.0), false, 0},
        {"NaN after numbers", Kind::Double, Bytes(nan), Bytes(1e300), false, 1},
        {"BCD as currency", Kind::Bcd, Bcd("12345", 2), Bcd("123449", 3), false, 1},
        {"BCD sign", Kind::Bcd, Bcd("1", 0, true), Bcd("0", 0), false, -1},
        {"BCD beyond four decimals rounds", Kind::Bcd, Bcd("100004", 5), Bcd("10000", 4), false, 0},
        {"time stamps are all equal", Kind::AllEqual, Bytes<qint64>(1), Bytes<qint64>(2), false, 0},
        {"text: case matters", Kind::Text8, Text8("abc"), Text8("ABC"), false, -1},
        {"text: case ignored", Kind::Text8, Text8("abc"), Text8("ABC"), true, 0},
        {"text: letters before case", Kind::Text8, Text8("B"), Text8("a"), false, 1},
        {"text: prefix first", Kind::Text8, Text8("ab"), Text8("abc"), false, -1},
        {"text: pinyin order", Kind::Text8, Text8("\xE5\x8C\x97\xE4\xBA\xAC"),
         Text8("\xE4\xB8\x8A\xE6\xB5\xB7"), false, -1},
        {"text: unterminated at the width", Kind::Text8, Text8("abcd", 4), Text8("abcd", 4), false, 0, 4},
        {"wide text", Kind::Text16, Text16(QStringLiteral("x")), Text16(QStringLiteral("Y")), true, -1, 32},
    };
    for (const Case& c : cases) {
        const void* a = c.a.isEmpty() ? nullptr : c.a.constData();
        const void* b = c.b.isEmpty() ? nullptr : c.b.constData();
        EXPECT_EQ(StoredValueComparer::Compare(c.kind, a, b, c.ignoreCase, c.width), c.expected) << c.name;
        EXPECT_EQ(StoredValueComparer::Compare(c.kind, b, a, c.ignoreCase, c.width), -c.expected) << c.name;
    }
}

} // namespace
} // namespace nv

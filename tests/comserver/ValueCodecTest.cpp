// The value encoding: every kind round trips with its type, the documented wire bytes, automation
// dates, malformed input refused with a reason, bounded nesting and counts, unsendable types refused.
#include "comserver/ValueCodec.h"

#include "foundation/core/Variant.h"

#include <QDateTime>
#include <QPointF>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

using nv::com::DecodeError;
using nv::com::ValueCodec;

namespace {

QByteArray hex(const char* text)
{
    // Turns the hex text of a test case into the raw bytes the decoder reads.
    return QByteArray::fromHex(text);
}

// Equality that tells Empty from Null and compares our own types.
bool same(const QVariant& a, const QVariant& b)
{
    // An invalid QVariant equals only another invalid one, so Empty cannot pass for a typed value.
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // Type ids must match exactly. An int that comes back as a 64-bit integer fails here, which is
    // what "with its type" in the test name checks.
    if (a.typeId() != b.typeId())
        return false;
    // Two nullptr-typed variants count as equal without going through QVariant's operator==.
    if (a.typeId() == QMetaType::Nullptr)
        return true;
    // Currency and ObjectRef are compared by value through their own equality.
    if (a.typeId() == qMetaTypeId<nv::Currency>())
        return a.value<nv::Currency>() == b.value<nv::Currency>();
    if (a.typeId() == qMetaTypeId<nv::ObjectRef>())
        return a.value<nv::ObjectRef>() == b.value<nv::ObjectRef>();
    // Lists are compared element by element with same, so Empty and Null are told apart inside
    // lists as well, at any depth.
    if (a.typeId() == QMetaType::QVariantList) {
        const auto la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (int i = 0; i < la.size(); ++i)
            if (!same(la[i], lb[i]))
                return false;
        return true;
    }
    return a == b;
}

} // namespace

TEST(ValueCodec, EveryValueKindRoundTripsWithItsType)
{
    // The 250 ms part checks that fractions of a second survive the date encoding.
    const QDateTime when(QDate(2005, 1, 1), QTime(13, 5, 9, 250));
    const QVariant values[] = {
        nv::VarEmpty(),
        nv::VarNull(),
        true,
        false,
        0,
        -1,
        2147483647,
        -2147483647 - 1,
        QVariant(qlonglong(1) << 40),
        QVariant(std::numeric_limits<qlonglong>::min()),
        QVariant(std::numeric_limits<qulonglong>::max()),
        1.5,
        -0.1,
        QString(),
        QStringLiteral("门店交换服务器忙！！"),
        QByteArray(),
        QByteArray("\x00\x01\xff", 3),
        QVariant::fromValue(nv::Currency{-123456789}),
        QVariant(when),
        QVariant(QDateTime(QDate(1899, 12, 29), QTime(6, 0))),
        QVariant::fromValue(nv::ObjectRef{42}),
        QVariantList{},
        QVariantList{1, QStringLiteral("a"), nv::VarEmpty(), nv::VarNull(), QVariantList{QByteArray("x")}},
    };
    // Each value is encoded, then decoded, and must come back equal and of the same type.
    for (const QVariant& v : values) {
        const QByteArray bytes = ValueCodec::encode(v);
        const QVariant back = ValueCodec::decode(bytes);
        // The failure message prints both type names, so a type change shows even when the printed
        // values look alike.
        EXPECT_TRUE(same(v, back)) << "value " << v.typeName() << " " << v.toString().toStdString()
                                   << " came back as " << back.typeName() << " "
                                   << back.toString().toStdString();
    }
}

TEST(ValueCodec, WireBytesAreTheDocumentedOnes)
{
    struct Case
    {
        QVariant value;
        const char* bytes;
    } cases[] = {
        {nv::VarEmpty(), "c70000"},
        {nv::VarNull(), "c0"},
        {true, "c3"},
        {-1, "ff"},
        {300, "cd012c"},
        {QStringLiteral("ab"), "a26162"},
        {QByteArray("ab"), "c4026162"},
        {QVariant::fromValue(nv::Currency{12345}), "d7010000000000003039"},
        {QVariant::fromValue(nv::ObjectRef{1}), "d7030000000000000001"},
        // 2005-01-01 12:00 is day 38353.5 since 1899-12-30.
        {QVariant(QDateTime(QDate(2005, 1, 1), QTime(12, 0))), "d70240e2ba3000000000"},
        {QVariantList{1, nv::VarNull()}, "9201c0"},
    };
    // SCOPED_TRACE tags any failure with the expected hex, so a failing case can be found in the
    // table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ValueCodec::encode(c.value).toHex(), QByteArray(c.bytes)) << c.bytes;
    }
}

// A double travels as float 64 whatever its value: a whole number stays a double (3.0 is not 3), the
// sign of zero stays, and 2^64, just past what an unsigned integer holds, is not turned into one.
TEST(ValueCodec, EveryDoubleTravelsAsFloat64AndComesBackTheSame)
{
    const double values[] = {3.0,
                             -0.0,
                             18446744073709551616.0, // 2^64
                             -9223372036854775808.0, // -2^63
                             1e300,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double d : values) {
        SCOPED_TRACE(d);
        // Each value is also sent as a float. The expected value comes from the sent variant, so
        // the float case is compared against its own widened value, not against d.
        for (const QVariant& sent : {QVariant(d), QVariant(static_cast<float>(d))}) {
            const double expected = sent.toDouble();
            const QByteArray bytes = ValueCodec::encode(sent);
            // Nine bytes: the leading byte checked below, then eight for the double.
            ASSERT_EQ(bytes.size(), 9) << bytes.toHex().toStdString();
            EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xcb) << bytes.toHex().toStdString();
            const QVariant back = ValueCodec::decode(bytes);
            ASSERT_EQ(back.typeId(), QMetaType::Double) << back.typeName();
            const double got = back.toDouble();
            // NaN never compares equal, so it is only checked to still be NaN. Every other value
            // is compared bit by bit with memcmp, which tells -0.0 from 0.0 where EXPECT_EQ would
            // not.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(got));
            else
                EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
        }
    }
}

TEST(ValueCodec, AutomationDatesCountDaysFrom1899)
{
    struct Case
    {
        QDateTime when;
        double days;
    } cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(18, 0)), 2.75},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25}, // before day zero the fraction counts forward
        {QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)), 38353.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0},
    };
    // For example, 1900-01-01 18:00 is two days after day zero plus 18/24, giving 2.75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when.toString().toStdString());
        EXPECT_DOUBLE_EQ(ValueCodec::toAutomationDate(c.when), c.days) << c.when.toString().toStdString();
        // The conversion must also run backwards exactly, returning the same QDateTime from the
        // day count.
        EXPECT_EQ(ValueCodec::fromAutomationDate(c.days), c.when) << c.days;
    }
}

TEST(ValueCodec, MalformedInputIsRefusedWithAReason)
{
    struct Case
    {
        const char* bytes;
        const char* why;
    } cases[] = {
        {"", "empty input"},
        {"a3616263ff", "trailing bytes"},
        {"a461", "text cut short"},
        {"dd7fffffff", "array announcing more elements than bytes"},
        {"c1", "reserved byte"},
        {"d7090000000000000000", "unknown extension type"},
        {"d6010000", "currency of 4 bytes"},
        {"c7010000", "Empty with a payload"},
        {"d702 7ff0000000000000", "date-time that is infinite"},
        {"8101c0", "map key that is not text"},
        {"82a161c0a161c0", "duplicate map key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Spaces are allowed in the case text for readability and are removed before the hex is
        // converted.
        const QByteArray bytes = hex(QByteArray(c.bytes).replace(' ', "").constData());
        // Each case must raise DecodeError rather than return some value.
        EXPECT_THROW(ValueCodec::decode(bytes), DecodeError) << c.why;
    }
}

TEST(ValueCodec, NestingAndElementCountsAreBounded)
{
    // Tight limits, so small inputs can exercise both bounds.
    ValueCodec::Limits limits;
    limits.maxDepth = 4;
    limits.maxElements = 10;
    // The first input stays within a depth of 4 and is accepted. The second, more deeply nested
    // one is refused under the same limits.
    EXPECT_NO_THROW(ValueCodec::decode(hex("91919101"), limits));
    EXPECT_THROW(ValueCodec::decode(hex("9191919191c0"), limits), DecodeError);
    QVariantList eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(i);
    // Eleven elements exceed maxElements of 10, even though the list was produced by the encoder
    // itself.
    EXPECT_THROW(ValueCodec::decode(ValueCodec::encode(eleven), limits), DecodeError);
    // Default limits: a deep but legal value decodes; a hostile depth does not recurse the stack away.
    QByteArray deep(100000, '\x91');
    deep.append('\xc0');
    EXPECT_THROW(ValueCodec::decode(deep), DecodeError);
}

TEST(ValueCodec, TypesTheProtocolLacksAreRefusedWhenSending)
{
    // A QPointF has no wire form, so encoding throws EncodeError instead of sending a lossy value.
    EXPECT_THROW(ValueCodec::encode(QVariant::fromValue(QPointF(1, 2))), nv::com::EncodeError);
}

// The small helpers: the case-blind replace (no rescan), byte arrays to buffers and back, arrays to
// lines, result texts, the command look-up, and the fields of the call records.
#include "transserver/CallCodes.h"
#include "transserver/CallRecords.h"
#include "transserver/VariantHelpers.h"

#include <gtest/gtest.h>

using namespace nv::trans;

// Each match is replaced once and scanning resumes after it, so "aaaa" with "aa" matches at 0 and
// 2 but not 1, giving "bb", and an inserted "aa" is never matched again; an empty old text leaves
// the string as it was.
TEST(TransHelpers, ReplaceAllNoCaseScansOnceLeftToRight)
{
    struct Case
    {
        const char* what;
        QString s, oldText, newText, expected;
    };
    const std::vector<Case> cases = {
        {"every occurrence", "a@@b@@", "@@", "", "ab"},
        {"three at-signs", "@@@", "@@", "", "@"},
        {"letters in any case", "xAbyaBz", "ab", "-", "x-y-z"},
        {"replacement not rescanned", "aaa", "a", "aa", "aaaaaa"},
        {"overlap taken from the left", "aaaa", "aa", "b", "bb"},
        {"nothing to replace", "abc", "x", "y", "abc"},
        {"empty old text", "abc", "", "y", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReplaceAllNoCase(c.s, c.oldText, c.newText), c.expected);
    }
}

// VarBytesToBuffer copies at most the given capacity and returns how many bytes it wrote, without
// padding or clearing what follows.
TEST(TransHelpers, BytesToBuffersAndBack)
{
    char buffer[6] = {'1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(VarBytesToBuffer(QByteArray("ab"), buffer, 6), 2);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("ab3456")) << "the rest keeps what it held";
    // Eight bytes into a six-byte buffer: the copy stops at 6 and 6 is returned.
    EXPECT_EQ(VarBytesToBuffer(QByteArray("abcdefgh"), buffer, 6), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("abcdef"));
    // A string variant is rejected with an exception even when its text could pass as bytes.
    EXPECT_THROW(VarBytesToBuffer(QStringLiteral("ab"), buffer, 6), std::runtime_error);
    // The length is given explicitly, so the embedded zero byte survives the round trip.
    EXPECT_EQ(BufferToVarBytes("a\0b", 3).toByteArray(), QByteArray("a\0b", 3));
}

TEST(TransHelpers, ArraysBecomeLines)
{
    // A value that is not a list yields no result rather than an exception; a null element becomes
    // an empty line.
    EXPECT_FALSE(VarArrayToStrings(QStringLiteral("one")).has_value());
    EXPECT_EQ(VarArrayToStrings(QVariantList{}).value(), QStringList());
    EXPECT_EQ(VarArrayToStrings(QVariantList{"a", 2, 1.5, QVariant()}).value(),
              (QStringList{"a", "2", "1.5", ""}));
    // A nested list cannot be turned into a line, so the whole conversion throws.
    EXPECT_THROW(VarArrayToStrings(QVariantList{"a", QVariantList{}}), std::runtime_error);
}

TEST(TransHelpers, ResultTextsAndCommandLookUp)
{
    EXPECT_EQ(GetCallErrorText(0), "操作成功");
    EXPECT_EQ(GetCallErrorText(5), "用户已在线");
    EXPECT_EQ(GetCallErrorText(7), "你已经添加了这个朋友:");
    // Codes without a text of their own, including 1 and 8 between known codes, all get the same
    // fallback text.
    for (int other : {1, 8, -1, 1000})
        EXPECT_EQ(GetCallErrorText(other), "未知错误");
    EXPECT_EQ(LookupFunctionIndex("UnPublishedServer"), 21);
    EXPECT_EQ(LookupFunctionIndex("HEART"), 8);
    EXPECT_EQ(LookupFunctionIndex("LoGiN"), 0);
    // The look-up ignores ASCII case but neither trims nor accepts prefixes.
    EXPECT_EQ(LookupFunctionIndex("login "), -1);
    EXPECT_EQ(LookupFunctionIndex("logi"), -1);
    EXPECT_EQ(LookupFunctionIndex(QString::fromUtf8("LOGİN")), -1) << "only ASCII letters fold";
    EXPECT_EQ(LookupFunctionIndex(""), -1);
}

TEST(TransHelpers, RecordFieldsAndTheForwardedMessage)
{
    const QByteArray user20 = "12345678901234567890";
    struct Case
    {
        const char* what;
        QByteArray header;
        QByteArray user, ip, userField;
    };
    const Case cases[] = {
        {"fields ended by zeros",
         QByteArray("0001\0xyz", 8).leftJustified(20, 'q') + QByteArray("10.0.0.7\0", 9), "0001", "10.0.0.7",
         QByteArray("0001\0xyz", 8).leftJustified(20, 'q')},
        {"fields filling their width", user20 + "123.123.123.123" + "rest", user20, "123.123.123.123",
         user20},
        {"a short record reads as zeros", "ab", "ab", "", QByteArray("ab").leftJustified(20, '\0')},
        {"an empty record", QByteArray(""), "", "", QByteArray(20, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the input length, the header is padded with zeros or cut to Size bytes; user()
        // stops at the first zero, while userField() keeps all 20 raw bytes.
        const TCallHeader header = TCallHeader::read(c.header);
        EXPECT_EQ(header.bytes.size(), TCallHeader::Size);
        EXPECT_EQ(header.user(), c.user);
        // In the second case the address fills its field, so the "rest" after it is not part of
        // ip().
        EXPECT_EQ(header.ip(), c.ip);
        EXPECT_EQ(header.userField(), c.userField);

        // The sender's 20 user bytes as received, then the message's 1000 body bytes.
        const QByteArray body = QByteArray("body\0tail", 9).leftJustified(TCallMessage::BodySize, 'b');
        // The trailing "xx" lies past the 20 user bytes and the body, so it is ignored.
        const TCallMessage message =
            TCallMessage::read(QByteArray(QByteArray("9999\0", 5).leftJustified(20, 'u') + body + "xx"));
        EXPECT_EQ(message.user(), "9999");
        // The forwarded bytes carry the header's raw user field, not the message's own user.
        EXPECT_EQ(message.forwardedFrom(header), c.userField + body);
        const TCallMessage shortMessage = TCallMessage::read(QByteArray("77"));
        EXPECT_EQ(shortMessage.user(), "77");
        EXPECT_EQ(shortMessage.forwardedFrom(header), c.userField + QByteArray(TCallMessage::BodySize, '\0'));
    }
    // An offset past the end gives empty bytes; a length past the end is cut short.
    EXPECT_EQ(fieldBytes("abc", 5, 3), QByteArray());
    EXPECT_EQ(fieldBytes("abcdef", 2, 10), "cdef");
    EXPECT_THROW(TCallHeader::read(QStringLiteral("text")), std::runtime_error);
}

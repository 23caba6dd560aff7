// The marker rule, the router window walk, the form encoding and Base64, as tables of named cases.
#include "ipserver/TextRules.h"
#include "foundation/core/AnsiText.h"

#include <gtest/gtest.h>

using namespace nv::ip;

TEST(TextRules, MarkerRule)
{
    struct Case
    {
        const char* name;
        QByteArray text, begin, end, want;
    };
    // The begin marker is turned into code-page bytes, so a multi-byte marker is tested. Only its
    // first byte is skipped, which leaves gbk.mid(1) in front of the address.
    const QByteArray gbk = nv::EncodeAnsi(QStringLiteral("地址"));
    const Case cases[] = {
        {"between one-byte markers", "your ip [1.2.3.4] ok", "[", "]", "1.2.3.4"},
        {"end without begin: text before end", "1.2.3.4] ok", "[", "]", "1.2.3.4"},
        {"end before begin: empty", "a]b[c", "[", "]", ""},
        {"no end marker: empty", "[1.2.3.4", "[", "]", ""},
        {"adjacent markers: empty", "[]", "[", "]", ""},
        {"multi-byte begin skips only its first byte", "IP:<1.2.3.4>", "IP:", ">", "P:<1.2.3.4"},
        {"GBK begin marker skips one byte of it", gbk + "9.8.7.6|", gbk, "|", gbk.mid(1) + "9.8.7.6"},
        {"empty begin marker counts as absent", "1.2.3.4]", "", "]", "1.2.3.4"},
        {"empty end marker: empty", "[1.2.3.4]", "[", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markerRule(c.text, c.begin, c.end), c.want);
    }
}

TEST(TextRules, TakeQuotedTokenAndWindowWalk)
{
    struct Case
    {
        const char* name;
        QByteArray page, marker, want;
    };
    // 100 filler bytes push text past the 80-byte window the walk reads. This separates a window
    // that starts at the marker from one that starts at the page's beginning.
    const QByteArray filler(100, 'x');
    const Case cases[] = {
        {"second token holds the dot", "var wanPara = new Array(\"1\", \"8.8.4.4\", \"255.0.0.0\");",
         "wanPara", "8.8.4.4"},
        {"no marker: walk starts at the page's first 80 bytes", "\"abc\", \"10.0.0.9\" wanXX", "wanPara",
         "10.0.0.9"},
        {"marker far down: the window starts there", "\"1.1.1.1\"" + filler + "wanPara(\"2.2.2.2\")",
         "wanPara", "2.2.2.2"},
        {"last token without a dot before at most 7 bytes", "wanPara(\"abc\",\"def\");", "wanPara", "def"},
        {"opening quote never closed", "wanPara(\"1.2.3.4", "wanPara", ""},
        {"no quote at all", "wanPara 1.2.3.4 and more text here", "wanPara", ""},
        {"address beyond the 80-byte window", "wanPara" + filler + "\"3.3.3.3\"", "wanPara", ""},
        {"empty page", "", "wanPara", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routerWindowWalk(c.page, c.marker), c.want);
    }

    // rest is preset to "kept" to show when TakeQuotedToken changes it. With no opening delimiter
    // it stays; with an opening but no closing quote it holds everything from the opening quote
    // on; on success it holds what follows the closing delimiter.
    QByteArray token, rest = "kept";
    EXPECT_FALSE(TakeQuotedToken("no quotes", '"', '"', token, rest));
    EXPECT_EQ(rest, "kept") << "without an opening delimiter the rest keeps its value";
    EXPECT_FALSE(TakeQuotedToken("ab\"cd", '"', '"', token, rest));
    EXPECT_EQ(rest, "\"cd");
    EXPECT_TRUE(TakeQuotedToken("a\"b\"c", '"', '"', token, rest));
    EXPECT_EQ(token, "b");
    EXPECT_EQ(rest, "c");
    // Here rest holds "c" before the call and is expected to be empty afterwards.
    EXPECT_FALSE(TakeQuotedToken("", '"', '"', token, rest));
    EXPECT_EQ(rest, "");
}

TEST(TextRules, FormEncoding)
{
    struct Case
    {
        const char* name;
        QByteArray in, want;
    };
    const Case cases[] = {
        {"address", "1.2.3.4", "1%2E2%2E3%2E4"},
        {"line break", "\r\n", "%0D%0A"},
        {"blank", "a b", "a+b"},
        {"letters and digits kept", "AZaz09", "AZaz09"},
        {"dash and percent", "-%", "%2D%25"},
        {"GBK bytes upper-case hex", "\xb5\xd8", "%B5%D8"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeFormValue(c.in), c.want);
    }
}

// Padding follows the input length mod 3: 6 bytes give 8 characters and no '=', 7 bytes end in
// "==" and 8 bytes in "=". Bytes 0xFF 0xFE encode as "//4=".
TEST(TextRules, Base64Lengths)
{
    struct Case
    {
        const char* name;
        QByteArray in, want;
    };
    const Case cases[] = {
        {"3n bytes: no padding", "abcdef", "YWJjZGVm"},
        {"3n+1 bytes: two pads", "abcdefg", "YWJjZGVmZw=="},
        {"3n+2 bytes: one pad", "abcdefgh", "YWJjZGVmZ2g="},
        {"empty", "", ""},
        {"high bytes as they are", "\xff\xfe", "//4="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeBase64(c.in), c.want);
    }
    // 300 input bytes give 400 characters, and the output must still be a single line.
    EXPECT_FALSE(EncodeBase64(QByteArray(300, 'a')).contains('\n')) << "no line breaks however long";
}

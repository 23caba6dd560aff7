// Password scrambling: reversible for every byte, the stored form, and the tolerant hex reading.
#include "foundation/core/PassScramble.h"
#include "foundation/core/AnsiText.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(PassScramble, EveryByteValueRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const QString hex = nv::TextToHex(nv::XorWithKey(all));
    EXPECT_EQ(hex.size(), 512);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]*$").match(hex).hasMatch());
    EXPECT_EQ(nv::XorWithKey(nv::HexToText(hex)), all);
    EXPECT_NE(nv::XorWithKey(all), all);
}

TEST(PassScramble, TextsRoundTripAndEmptyStaysEmpty)
{
    EXPECT_EQ(nv::EncodePass(""), "");
    EXPECT_EQ(nv::DecodePass(""), "");
    for (const QString& s : {QString("sa"), QString::fromUtf8("密码pass 1"), QString("a=b;c\"d")}) {
        const QString scrambled = nv::EncodePass(s);
        EXPECT_EQ(scrambled.size(), 2 * nv::EncodeAnsi(s).size());
        EXPECT_FALSE(scrambled.contains(s));
        EXPECT_EQ(nv::DecodePass(scrambled), s);
    }
}

TEST(PassScramble, KeyRepeatsEveryThreeBytes)
{
    const QByteArray x = nv::XorWithKey(QByteArray(4, 'A'));
    EXPECT_EQ(x[0], x[3]);
    EXPECT_EQ(nv::EncodePass("AAAA").size(), 8);
}

TEST(PassScramble, HexReadingSkipsNonDigits)
{
    struct Case
    {
        const char* text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"4G12", QByteArray("\x04\x12", 2)}, {"4a4A", QByteArray("JJ")}, {" 41 42\t43 ", QByteArray("ABC")},
        {"414", QByteArray("A\x04", 2)},     {"zz", QByteArray()},       {"41zz", QByteArray("A")},
        {"4", QByteArray("\x04", 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::HexToText(c.text), c.bytes) << c.text;
    const QString scrambled = nv::EncodePass("secret");
    QString spaced;
    for (int i = 0; i < scrambled.size(); i += 2)
        spaced += scrambled.mid(i, 2) + ' ';
    EXPECT_EQ(nv::DecodePass(spaced), "secret");
}

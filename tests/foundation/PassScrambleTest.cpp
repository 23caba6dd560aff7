// Password scrambling: reversible for every byte, the stored form, and the tolerant hex reading.
#include "foundation/core/PassScramble.h"
#include "foundation/core/AnsiText.h"

#include <QProcess>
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
        SCOPED_TRACE(s.toStdString());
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

namespace {

// The scrambled forms nv_scramble prints for `inputs`, run with NVSOFT_PASS_KEY set to `key` (or
// unset when `key` is null); stderr goes to `errors`.
QStringList scrambledInProcess(const char* key, const QStringList& inputs, QString* errors = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("NVSOFT_PASS_KEY");
    if (key)
        env.insert("NVSOFT_PASS_KEY", QString::fromLatin1(key));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NV_SCRAMBLE_PATH), inputs);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << "nv_scramble did not run: " << p.errorString().toStdString();
        return {};
    }
    if (errors)
        *errors = QString::fromLocal8Bit(p.readAllStandardError());
    return QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Stored passwords written by other programs of the system must read back, so the scrambled form is
// a fixed answer: the GB18030 bytes XORed with the key bytes 2, 3, 1, 2, 3, 1, ... as upper-case hex.
// The expected texts were worked out by hand from those bytes, not by this code.
TEST(PassScramble, KnownAnswersForTheBuiltInAndAConfiguredKey)
{
    const QStringList inputs = {"sa", "pa/ss", "demo/pw", QString::fromUtf8("密码1")};
    struct Case
    {
        const char* name;
        const char* key; // NVSOFT_PASS_KEY, or null for unset
        QStringList expected;
        bool warned;
    } cases[] = {
        {"built-in key 5AC317", nullptr, {"B076", "B37675B064", "A77237AC382AB4", "00CB982826"}, false},
        {"configured key 12ABF0", "12ABf0", {"D891", "DB913DD883", "CF957FC4DF62DC", "682CD040C1"}, false},
        {"configured key with spaces",
         " 12abf0 ",
         {"D891", "DB913DD883", "CF957FC4DF62DC", "682CD040C1"},
         false},
        {"not hex: the built-in key", "12ABG0", {"B076", "B37675B064", "A77237AC382AB4", "00CB982826"}, true},
        {"too short: the built-in key", "12AB", {"B076", "B37675B064", "A77237AC382AB4", "00CB982826"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString errors;
        EXPECT_EQ(scrambledInProcess(c.key, inputs, &errors), c.expected);
        EXPECT_EQ(errors.contains("NVSOFT_PASS_KEY is not six hexadecimal digits"), c.warned)
            << errors.toStdString();
        if (c.key) {
            EXPECT_FALSE(errors.contains(QString::fromLatin1(c.key).trimmed())) << "the key is never echoed";
        }
    }
}

// The RTF text reader: a table of escapes, groups and destinations, a log file as a rich-text control
// saves it, and the size and nesting limits.
#include "foundation/texts/RtfText.h"
#include "foundation/core/AnsiText.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using nv::RtfText;

namespace {

// Chinese words whose code page bytes are also valid UTF-8, so a reader that guesses UTF-8 fails.
const QString Service = QStringLiteral("鏈嶅姟");
// The fixture test at 115 checks that both words' code page bytes are valid UTF-8, so the hex-pair
// cases below would fail for a reader that guessed UTF-8.
const QString Address = QStringLiteral("鍦板潃");

// Code page bytes of `text`, the bytes above 127 written as \'hh the way a rich-text control does.
QByteArray escaped(const QString& text)
{
    QByteArray out;
    // Casting to unsigned char lets bytes above 127 compare as 0x80 or more where char is signed.
    // For example, a byte 0xB7 becomes the four characters \'b7, and every byte below 0x80 is
    // copied unchanged.
    for (const char c : nv::EncodeAnsi(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.append(c);
        else
            out.append("\\'").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    }
    return out;
}

} // namespace

// Guards the fixture itself: if these words ever stopped being valid UTF-8 in the code page, the
// hex-pair cases would no longer catch a reader that guesses UTF-8.
TEST(RtfText, FixtureWordsAreValidUtf8InTheCodePage)
{
    for (const QString& word : {Service, Address})
        EXPECT_TRUE(nv::isValidUtf8(nv::EncodeAnsi(word))) << word.toStdString();
}

TEST(RtfText, EscapesGroupsAndDestinations)
{
    struct Case
    {
        const char* name;
        QByteArray rtf;
        QString text;
    };
    const Case cases[] = {
        {"plain text", "{\\rtf1 hello}", "hello"},
        {"par and line break", "{\\rtf1 a\\par b\\line c}", "a\nb\nc"},
        {"delimiting blank belongs to the word", "{\\rtf1\\b bold\\b0  x}", "bold x"},
        {"tab", "{\\rtf1 a\\tab b}", "a\tb"},
        {"escaped specials", "{\\rtf1 \\\\ \\{x\\}}", "\\ {x}"},
        {"hex pair in 936", "{\\rtf1\\ansi\\ansicpg936 " + escaped(Service) + "}", Service},
        {"hex pair without code page is the programs' code page", "{\\rtf1 " + escaped(Address) + "}",
         Address},
        {"hex pair in 1252", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", QStringLiteral("café")},
        {"unicode with one fallback", "{\\rtf1 \\u26381?\\u21153?}", QStringLiteral("服务")},
        {"negative unicode", "{\\rtf1 \\u-3?x}", QString(QChar(0xFFFD)) + "x"},
        {"uc2 skips two hex fallbacks", "{\\rtf1\\uc2 \\u26381\\'b7\\'fe!}", QStringLiteral("服!")},
        {"uc0 skips nothing", "{\\rtf1\\uc0 \\u26381 x}", QStringLiteral("服x")},
        {"uc is scoped to its group", "{\\rtf1{\\uc2 \\u26381??}\\u21153?y}", QStringLiteral("服务y")},
        {"fallback cut by a group end", "{\\rtf1\\uc3 {\\u26381?}x}", QStringLiteral("服x")},
        {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", QStringLiteral("😀")},
        {"font table skipped",
         "{\\rtf1{\\fonttbl{\\f0\\fcharset134 " + escaped(QStringLiteral("宋体")) + ";}}a}", "a"},
        {"colour table skipped", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}b}", "b"},
        {"style sheet skipped", "{\\rtf1{\\stylesheet{\\s0 Normal;}}c}", "c"},
        {"info skipped", "{\\rtf1{\\info{\\title T}{\\author A}}d}", "d"},
        {"star destination skipped", "{\\rtf1{\\*\\generator Msftedit 5.41;}e}", "e"},
        {"unknown star destination skipped", "{\\rtf1{\\*\\whatever{x}y}f}", "f"},
        {"unknown word ignored", "{\\rtf1\\frobnicate42 g}", "g"},
        {"file line breaks are not text", "{\\rtf1 a\r\nb\nc}", "abc"},
        {"backslash before line break is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
        {"bin data skipped", "{\\rtf1 a\\bin3 {}\\b}", "ab"},
        {"bin longer than the document", "{\\rtf1 a\\bin999 xyz", "a"},
        {"extra closing brace", "{\\rtf1 a}}b", "ab"},
        {"unclosed groups", "{\\rtf1 {a{b", "ab"},
        {"lone backslash at the end", "{\\rtf1 a\\", "a"},
        {"bad hex pair", "{\\rtf1 a\\'zzb}", "azzb"},
        {"hex pair cut at the end", "{\\rtf1 a\\'4", "a4"},
        {"very long word and number", "{\\rtf1\\" + QByteArray(100, 'x') + QByteArray(40, '9') + " z}", "z"},
        {"empty input", "", ""},
    };
    // SCOPED_TRACE adds the case name to any failure, so one loop can report exactly which row
    // broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RtfText::Result result = RtfText::toPlainText(c.rtf);
        EXPECT_EQ(result.status, RtfText::Status::Ok);
        EXPECT_EQ(result.text, c.text);
    }
}

TEST(RtfText, ReadsALogAsARichTextControlSavesIt)
{
    const QString line1 = QStringLiteral("10:00:01") + QChar(0xFF1A) + Service + QStringLiteral("启动");
    const QString line2 = QStringLiteral("10:00:05") + QChar(0xFF1A) + QStringLiteral("外网IP") + Address +
                          QStringLiteral("：1.2.3.4");
    // The header, font table, colour table and generator group all produce no text. Each line ends
    // with \par followed by a CRLF, and the CRLF is not text. \cf1 and \cf0 change only the
    // colour, so the expected result is the two lines each followed by "\n".
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052"
        "{\\fonttbl{\\f0\\fnil\\fprq2\\fcharset134 " +
        escaped(QStringLiteral("宋体")) +
        ";}}\r\n"
        "{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
        "{\\*\\generator Msftedit 5.41.15.1515;}\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 " +
        escaped(line1) + "\\par\r\n\\cf1 " + escaped(line2) + "\\cf0\\par\r\n}\r\n";
    const RtfText::Result result = RtfText::toPlainText(rtf);
    // ASSERT rather than EXPECT, so the text is not compared after a failed read.
    ASSERT_EQ(result.status, RtfText::Status::Ok);
    EXPECT_EQ(result.text, line1 + "\n" + line2 + "\n");
}

TEST(RtfText, LimitsOfSizeAndNesting)
{
    QByteArray deep;
    // Exactly MaxDepth opening braces are still read, and "ok" comes out; the one extra brace
    // added at 199 crosses the limit.
    for (int i = 0; i < RtfText::MaxDepth; ++i)
        deep.append('{');
    deep.append("ok");
    EXPECT_EQ(RtfText::toPlainText(deep).text, "ok");
    deep.prepend('{');
    const RtfText::Result tooDeep = RtfText::toPlainText(deep);
    EXPECT_EQ(tooDeep.status, RtfText::Status::TooDeep);
    // A document that is too deep yields no partial text, and its error message must mention
    // "100".
    EXPECT_TRUE(tooDeep.text.isEmpty());
    EXPECT_TRUE(tooDeep.error.contains(QLatin1String("100"))) << tooDeep.error.toStdString();

    // Siblings do not add up: a thousand groups side by side are fine.
    QByteArray flat = "{\\rtf1";
    // Depth counts open groups at one moment, not groups seen in total: each {x} returns to depth
    // 1, so the thousand x's all come out.
    for (int i = 0; i < 1000; ++i)
        flat.append("{x}");
    flat.append('}');
    EXPECT_EQ(RtfText::toPlainText(flat).text.size(), 1000);

    nv::test::TempAppDir dir;
    // MaxFileSize + 1 bytes is refused as TooLarge, with both the path and the limit in the
    // message, while exactly MaxFileSize bytes at 223 reads Ok, so the bound is inclusive.
    const QString big =
        dir.writeFile(QStringLiteral("Log/big.Msg"), QByteArray(RtfText::MaxFileSize + 1, 'a'));
    const RtfText::Result tooLarge = RtfText::readFile(big);
    EXPECT_EQ(tooLarge.status, RtfText::Status::TooLarge);
    EXPECT_TRUE(tooLarge.error.contains(big)) << tooLarge.error.toStdString();
    EXPECT_TRUE(tooLarge.error.contains(QString::number(RtfText::MaxFileSize)))
        << tooLarge.error.toStdString();

    const QString atLimit =
        dir.writeFile(QStringLiteral("Log/limit.Msg"), QByteArray(RtfText::MaxFileSize, 'a'));
    EXPECT_EQ(RtfText::readFile(atLimit).status, RtfText::Status::Ok);

    // A file that does not exist gives ReadError, and the message names the file.
    const RtfText::Result missing = RtfText::readFile(dir.file(QStringLiteral("Log/none.Msg")));
    EXPECT_EQ(missing.status, RtfText::Status::ReadError);
    EXPECT_TRUE(missing.error.contains(QLatin1String("none.Msg")));
}

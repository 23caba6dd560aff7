// The settings-file rules that files copied from the Windows programs rely on, the locked atomic
// writes several programs make to one file, the code page handling, and hostile file contents.
#include "foundation/core/IniFile.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/FileError.h"
#include "tests/support/AmbiguousWords.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QSet>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nv::IniFile;
using nv::test::TempAppDir;

namespace {

// One CRLF file covers the read rules: a comment line, a key before any section, a later duplicate
// key differing only in case, quoting forms, integer spellings, a second "[database]" header
// repeating "[DataBase]" in another case, and an indented header with blanks inside its brackets.
const QByteArray kRulesFile = "; written on Windows\r\n"
                              "Orphan=before any section\r\n"
                              "[DataBase]\r\n"
                              "Server = db-host \r\n"
                              "server=second wins never\r\n"
                              "Quoted=\"  spaced  \"\r\n"
                              "Single='x'\r\n"
                              "HalfQuote=\"abc\r\n"
                              "NoEquals\r\n"
                              "Empty=\r\n"
                              "Dollar=$1f\r\n"
                              "Hex=0x1F\r\n"
                              "HexUpper=0X1f\r\n"
                              "Negative= -7 \r\n"
                              "Trailing=12a\r\n"
                              "HexAlone=0x\r\n"
                              "DollarAlone=$\r\n"
                              "Two=2\r\n"
                              "Zero=0\r\n"
                              "Word=true\r\n"
                              "Big=2147483648\r\n"
                              "Min=-2147483648\r\n"
                              "AllBits=$FFFFFFFF\r\n"
                              "[database]\r\n"
                              "Later=duplicate section: not read\r\n"
                              "  [ System ]  \r\n"
                              "Lang=zh\r\n";

} // namespace

TEST(IniFile, ReadsByTheWindowsRules)
{
    TempAppDir dir;
    const IniFile ini(dir.writeFile("Sys.ini", kRulesFile));
    struct Case
    {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Traced: "Server = db-host " reads "db-host" with both sides trimmed, and the later "server="
    // line is never reached because the first match wins. "HalfQuote" has no closing quote, so the
    // lone quote is kept. "Later" sits under the repeated header, so it gives the default. "  [
    // System ]  " is found as "system", so the header and its name are trimmed.
    const Case cases[] = {
        {"DATABASE", "SERVER", "db-host"},    // case ignored, blanks trimmed, first duplicate wins
        {"DataBase", "Quoted", "  spaced  "}, // one pair of quotes removed, inside kept
        {"DataBase", "Single", "x"},
        {"DataBase", "HalfQuote", "\"abc"},
        {"DataBase", "NoEquals", "default"},
        {"DataBase", "Empty", ""},
        {"DataBase", "Orphan", "default"},
        {"DataBase", "Later", "default"},
        {"system", "lang", "zh"},
        {"Missing", "Server", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "default"), QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
}

TEST(IniFile, IntegerAndBooleanForms)
{
    TempAppDir dir;
    const IniFile ini(dir.writeFile("Sys.ini", kRulesFile));
    struct Case
    {
        const char* key;
        int integer;      // read with default 99
        bool boolDefTrue; // read as boolean with default true
        bool boolDefFalse;
    };
    // Both "$" and "0x"/"0X" prefixes mean hexadecimal, so $1f = 31. "12a", "0x", "$", "true" and
    // empty give the default 99. "Big" (2147483648) overflows int and gives 99, while "Min" fits.
    // "$FFFFFFFF" is taken as 32 bits, giving -1. A boolean is false only for 0; wherever the
    // integer read falls back, the boolean read returns its own default.
    const Case cases[] = {
        {"Dollar", 31, true, true},       {"Hex", 31, true, true},       {"HexUpper", 31, true, true},
        {"Negative", -7, true, true},     {"Trailing", 99, true, false}, {"HexAlone", 99, true, false},
        {"DollarAlone", 99, true, false}, {"Two", 2, true, true},        {"Zero", 0, false, false},
        {"Word", 99, true, false},        {"Big", 99, true, false},      {"Min", INT_MIN, true, true},
        {"AllBits", -1, true, true},      {"Empty", 99, true, false},    {"Missing", 99, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.readInteger("DataBase", c.key, 99), c.integer) << c.key;
        EXPECT_EQ(ini.readBool("DataBase", c.key, true), c.boolDefTrue) << c.key;
        EXPECT_EQ(ini.readBool("DataBase", c.key, false), c.boolDefFalse) << c.key;
    }
}

TEST(IniFile, LongValuesAreCutAt2047Characters)
{
    TempAppDir dir;
    // 3000 characters written, read back cut to 2047.
    const QString value(3000, QChar(u'字'));
    IniFile ini(dir.file("Sys.ini"));
    ini.writeString("A", "Long", value);
    EXPECT_EQ(ini.readString("A", "Long", {}), value.left(2047));
    // The file keeps the whole value; only the read is cut.
    EXPECT_TRUE(QString::fromUtf8(dir.readFile("Sys.ini")).contains(value));
}

TEST(IniFile, WritesInPlaceAndKeepsEveryOtherByte)
{
    TempAppDir dir;
    const QByteArray before = "; comment\r\n[FTP]\r\nIntelIp=1.2.3.4\r\n\r\n[System]\r\nA=1\r\n";
    IniFile ini(dir.writeFile("Sys.ini", before));
    // The existing key is found ignoring case and keeps its spelling "IntelIp" with only the value
    // replaced. "IPName" goes after the section's last key, ahead of the blank line. The new
    // section follows a blank separator, and all written lines use the file's CRLF.
    ini.writeString("Ftp", "intelip", "5.6.7.8"); // existing key in "[FTP]", spelled otherwise
    ini.writeString("Ftp", "IPName", "shop");     // new key goes at the end of its section
    ini.writeInteger("New", "Count", -12);        // new section at the end
    ini.writeBool("System", "B", true);
    EXPECT_EQ(dir.readFile("Sys.ini"),
              QByteArray("; comment\r\n[FTP]\r\nIntelIp=5.6.7.8\r\nIPName=shop\r\n\r\n"
                         "[System]\r\nA=1\r\nB=1\r\n\r\n[New]\r\nCount=-12\r\n"));
    // Both match ignoring case. eraseSection removes the header and its keys but leaves the blank
    // line that preceded the header.
    ini.deleteKey("ftp", "IPNAME");
    ini.eraseSection("new");
    EXPECT_EQ(dir.readFile("Sys.ini"),
              QByteArray("; comment\r\n[FTP]\r\nIntelIp=5.6.7.8\r\n\r\n[System]\r\nA=1\r\nB=1\r\n\r\n"));
    // Names come back as spelled in the file, in file order.
    EXPECT_EQ(ini.sectionNames(), QStringList({"FTP", "System"}));
    EXPECT_EQ(ini.keyNames("system"), QStringList({"A", "B"}));
}

TEST(IniFile, LineBreaksCannotPlantKeys)
{
    TempAppDir dir;
    IniFile ini(dir.file("Sys.ini"));
    // Each CR and each LF in a value becomes a space, so the value reads back as "x  Pass=planted"
    // with two spaces, and no "Pass" key appears. A line break in a key is refused with
    // invalid_argument.
    ini.writeString("DataBase", "Server", "x\r\nPass=planted");
    EXPECT_EQ(ini.readString("DataBase", "Pass", "none"), "none");
    EXPECT_EQ(ini.readString("DataBase", "Server", {}), "x  Pass=planted");
    EXPECT_THROW(ini.writeString("DataBase", "Key\nPass", "v"), std::invalid_argument);
}

TEST(IniFile, NewFileIsPrivateAndModeIsKept)
{
    TempAppDir dir;
    IniFile ini(dir.file("Sys.ini"));
    // A newly created file gets mode 0600. After the mode is changed to 0640, the next rewrite
    // keeps 0640 rather than resetting it.
    ini.writeString("DataBase", "Pass", "0A1B");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dir.file("Sys.ini").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod(dir.file("Sys.ini").toLocal8Bit().constData(), 0640);
    ini.writeString("DataBase", "Pass", "0C");
    ASSERT_EQ(::stat(dir.file("Sys.ini").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, FindsTheFileInAnyLetterCase)
{
    TempAppDir dir;
    dir.writeFile("sys.ini", "[A]\nK=v\n");
    // Spelled "Sys.Ini", the path finds the existing "sys.ini". The write goes into that file
    // without creating a second one, and keeps its LF line ends.
    IniFile ini(dir.file("Sys.Ini"));
    EXPECT_EQ(ini.readString("a", "k", {}), "v");
    ini.writeString("A", "L", "w");
    EXPECT_EQ(dir.readFile("sys.ini"), QByteArray("[A]\nK=v\nL=w\n")); // LF file stays LF
    EXPECT_FALSE(QFile::exists(dir.file("Sys.Ini")));
}

TEST(IniFile, Gb18030FileRoundTripsByteForByte)
{
    TempAppDir dir;
    // GB18030 text that is not valid UTF-8, so the file can only be read as GB18030.
    const QByteArray original =
        nv::EncodeAnsi(QString::fromUtf8("; 门店设置\r\n[系统]\r\n名称=总店 一号\r\n"
                                         "地址=北京市朝阳区\r\n[FTP]\r\nIPName=店\r\n"));
    ASSERT_FALSE(nv::isValidUtf8(original));
    IniFile ini(dir.writeFile("Sys.ini", original));
    EXPECT_EQ(ini.readString(QString::fromUtf8("系统"), QString::fromUtf8("名称"), {}),
              QString::fromUtf8("总店 一号"));
    // Writing the value the key already holds leaves the file identical byte for byte. The next
    // write appends a new key in GB18030 with the file's CRLF, after the last key of [FTP].
    ini.writeString("FTP", "IPName", QString::fromUtf8("店"));
    EXPECT_EQ(dir.readFile("Sys.ini"), original);
    ini.writeString("ftp", QString::fromUtf8("电话"), QString::fromUtf8("号码"));
    EXPECT_EQ(dir.readFile("Sys.ini"),
              QByteArray(original + nv::EncodeAnsi(QString::fromUtf8("电话=号码\r\n"))));
    EXPECT_EQ(ini.readString("FTP", QString::fromUtf8("电话"), {}), QString::fromUtf8("号码"));
}

TEST(IniFile, Utf8FileStaysUtf8)
{
    TempAppDir dir;
    const QByteArray original = QString::fromUtf8("\xEF\xBB\xBF[系统]\n名称=总店\n").toUtf8();
    IniFile ini(dir.writeFile("Sys.ini", original));
    EXPECT_EQ(ini.readString(QString::fromUtf8("系统"), QString::fromUtf8("名称"), {}),
              QString::fromUtf8("总店"));
    ini.writeString(QString::fromUtf8("系统"), "K", QString::fromUtf8("值"));
    EXPECT_EQ(dir.readFile("Sys.ini"), QByteArray(original + QString::fromUtf8("K=值\n").toUtf8()));
}

TEST(IniFile, EncodingIsDecidedForTheWholeFile)
{
    // GB18030 words whose bytes are valid UTF-8 too: read as UTF-8 they would be other letters.
    const QStringList words = nv::test::AmbiguousChineseWords(2);
    // As a value alone, this character's GB18030 bytes also pass as UTF-8, so only the whole file
    // can tell which encoding it is.
    const QString mo = QString::fromUtf8("模"); // C4 A3, "ģ" as UTF-8
    ASSERT_EQ(words.size(), 2);
    ASSERT_TRUE(nv::isValidUtf8(nv::EncodeAnsi(mo)));
    const QByteArray bom("\xEF\xBB\xBF");
    const QString cafe = QString::fromUtf8("Café");
    const QString punctuated = QString::fromUtf8("总店（一号）—“新”、。");
    enum Encoding
    {
        Utf8,
        Gb18030
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
        Encoding encoding;
        QStringList values; // Name, then Addr when given
    } cases[] = {
        {"UTF-8 with a byte-order mark, Latin letters",
         bom + ("[Shop]\r\nName=" + cafe + "\r\n").toUtf8(),
         Utf8,
         {cafe}},
        {"UTF-8, CJK only", QString::fromUtf8("[Shop]\r\nName=总店\r\n").toUtf8(), Utf8, {"总店"}},
        {"UTF-8, CJK and punctuation",
         ("[Shop]\r\nName=" + punctuated + "\r\n").toUtf8(),
         Utf8,
         {punctuated}},
        {"GB18030, one character valid as UTF-8",
         nv::EncodeAnsi("[Shop]\r\nName=" + mo + "\r\n"),
         Gb18030,
         {mo}},
        {"GB18030, one word valid as UTF-8",
         nv::EncodeAnsi("[Shop]\r\nName=" + words[0] + "\r\n"),
         Gb18030,
         {words[0]}},
        {"GB18030, two words valid as UTF-8",
         nv::EncodeAnsi("[Shop]\r\nName=" + words[0] + "\r\nAddr=" + words[1] + "\r\n"),
         Gb18030,
         {words[0], words[1]}},
        {"GB18030, not valid UTF-8",
         nv::EncodeAnsi(QString::fromUtf8("[Shop]\r\nName=总店\r\n")),
         Gb18030,
         {"总店"}},
        {"GB18030 among ASCII lines",
         nv::EncodeAnsi("; settings\r\n[DataBase]\r\nServer=.\r\n[Shop]\r\nName=" + words[1] +
                        " No.1\r\nAddr=Road 5\r\n"),
         Gb18030,
         {words[1] + " No.1", "Road 5"}},
        {"ASCII only", QByteArray("[Shop]\r\nName=Main\r\n"), Utf8, {"Main"}},
    };
    // A fresh folder per case, so no file is left over from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        IniFile ini(dir.writeFile("Sys.ini", c.bytes));
        EXPECT_EQ(ini.readString("Shop", "Name", {}), c.values.value(0));
        if (c.values.size() > 1) {
            EXPECT_EQ(ini.readString("shop", "addr", {}), c.values.value(1));
        }
        // A write keeps the file's encoding: the new line is added in it, every other byte stays.
        const QString added = words[1] + QString::fromUtf8("店");
        ini.writeString("Shop", "Added", added);
        const QByteArray line =
            "Added=" + (c.encoding == Utf8 ? added.toUtf8() : nv::EncodeAnsi(added)) + "\r\n";
        // [Shop] is the last section in every case, so the new key lands at the very end and every
        // original byte stays as its prefix.
        EXPECT_EQ(dir.readFile("Sys.ini"), c.bytes + line);
        EXPECT_EQ(ini.readString("Shop", "Name", {}), c.values.value(0));
        EXPECT_EQ(ini.readString("Shop", "Added", {}), added);
    }
}

TEST(IniFile, NewFilesAreUtf8AndStaySo)
{
    TempAppDir dir;
    IniFile ini(dir.file("Sys.ini"));
    // Text in a new file is written as UTF-8 with no byte-order mark.
    ini.writeString(QString::fromUtf8("系统"), "Name", QString::fromUtf8("总店"));
    EXPECT_EQ(dir.readFile("Sys.ini"), QString::fromUtf8("[系统]\r\nName=总店\r\n").toUtf8());
    // A character that alone would not mark the file as UTF-8: the file gets a byte-order mark
    // rather than being read back as GB18030.
    ini.writeString("Shop", "Owner", QString::fromUtf8("José"));
    EXPECT_TRUE(dir.readFile("Sys.ini").startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(ini.readString("Shop", "Owner", {}), QString::fromUtf8("José"));
    EXPECT_EQ(ini.readString(QString::fromUtf8("系统"), "Name", {}), QString::fromUtf8("总店"));
}

// A file edited in UTF-8 on one side and in GB18030 on the other: whichever key a program writes,
// every other key reads afterwards as it read before, and further writes read back as written.
TEST(IniFile, WritingOneKeyNeverChangesHowAnotherReads)
{
    const QByteArray gbUser = nv::EncodeAnsi(QString::fromUtf8("LYUser=管理员\r\n"));
    const QByteArray utf8Name = QString::fromUtf8("名称=总店\r\n").toUtf8();
    const QByteArray gbAddr = nv::EncodeAnsi(QString::fromUtf8("地址=一号路\r\n"));
    // This line must not be valid UTF-8, so that each case's file mixes both encodings.
    ASSERT_FALSE(nv::isValidUtf8(gbUser));
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString key;   // the key written, in [FTP]
        QString value; // what is written
    } cases[] = {
        {"the one GB18030 line overwritten with ASCII", "[FTP]\r\n" + gbUser + utf8Name, "LYUser", "admin"},
        {"the one GB18030 line removed by an empty value", "[FTP]\r\n" + utf8Name + gbUser, "LYUser", ""},
        {"a GB18030 line among others overwritten", "[FTP]\r\n" + gbUser + utf8Name + gbAddr,
         QString::fromUtf8("地址"), "Road 1"},
        {"the UTF-8 line overwritten", "[FTP]\r\n" + gbUser + utf8Name, QString::fromUtf8("名称"),
         QString::fromUtf8("分店")},
        {"a new key in a UTF-8 file", QString::fromUtf8("[FTP]\r\n名称=总店\r\n").toUtf8(), "Owner",
         QString::fromUtf8("José")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempAppDir dir;
        IniFile ini(dir.writeFile("Sys.ini", c.bytes));
        // readAll reads every key except the one being written, with "(missing)" for absent ones,
        // so the before and after lists show any key whose decoding a write changed.
        const auto readAll = [&] {
            QStringList values;
            for (const QString& key : {QStringLiteral("LYUser"), QString::fromUtf8("名称"),
                                       QString::fromUtf8("地址"), QStringLiteral("Owner")})
                if (key.compare(c.key, Qt::CaseInsensitive) != 0)
                    values << key + QLatin1Char('=') +
                                  ini.readString("FTP", key, QStringLiteral("(missing)"));
            return values;
        };
        const QStringList before = readAll();
        // In the second case the empty value removes the LYUser line.
        ini.writeString("FTP", c.key, c.value);
        EXPECT_EQ(readAll(), before);
        EXPECT_EQ(ini.readString("FTP", c.key, {}), c.value);
        // And so for the writes that follow: each reads back as written, the others as they were.
        ini.writeString("Shop", QString::fromUtf8("门店"), QString::fromUtf8("一号店"));
        EXPECT_EQ(readAll(), before);
        EXPECT_EQ(ini.readString("Shop", QString::fromUtf8("门店"), {}), QString::fromUtf8("一号店"));
    }
}

// What a read logs about a file: each line that means nothing or reads as mojibake, by file and line
// number and never with the line's text (it may hold a password); once while the file stays so.
TEST(IniFile, LinesThatMeanNothingOrReadAsMojibakeAreLogged)
{
    TempAppDir dir;
    // Blank lines and lines starting with ";" or "#" are not logged. The GB18030 LYUser line makes
    // the file read as GB18030, so the UTF-8 名称 line reads as mojibake. "=no name" has an empty
    // key and counts as neither a section nor key=value.
    const QByteArray broken = "garbage here\r\n"
                              "Orphan=1\r\n"
                              "[FTP]\r\n"
                              "; a comment\r\n"
                              "# another\r\n"
                              "\r\n" +
                              nv::EncodeAnsi(QString::fromUtf8("LYUser=管理员\r\n")) +
                              QString::fromUtf8("名称=总店\r\n").toUtf8() +
                              "=no name\r\n[DataBase]\r\nPort=899\r\n";
    const QString path = dir.writeFile("Sys.ini", broken);
    IniFile ini(path);
    // The log is taken only after the file is opened, and the messages come with the first read.
    nv::test::LogLines log;
    EXPECT_EQ(ini.readString("DataBase", "Port", {}), "899");
    // The UTF-8 名称 line decodes as GB18030 into other characters, so the key is not found and the
    // default "-" comes back.
    EXPECT_EQ(ini.readString("FTP", QString::fromUtf8("名称"), "-"), "-");
    const QStringList expected = {
        path + ": line 1 is neither a [section] nor key=value: ignored",
        path + ": line 2 is key=value before any [section]: ignored",
        path + ": line 8 is UTF-8 in a file read as GB18030: it reads as mojibake",
        path + ": line 9 is neither a [section] nor key=value: ignored",
    };
    EXPECT_EQ(log.lines(), expected);
    // The value's text never appears in the log.
    EXPECT_TRUE(log.matching(QString::fromUtf8("总店")).isEmpty());

    // Mended: nothing more; broken again: said again.
    log.clear();
    // The same IniFile object rereads the file once it has changed on disk. The mended file logs
    // nothing.
    dir.writeFile("Sys.ini", "[FTP]\r\nLYUser=admin\r\n");
    EXPECT_EQ(ini.readString("FTP", "LYUser", {}), "admin");
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    // Broken again, the file's second line is logged again.
    dir.writeFile("Sys.ini", "[FTP]\r\nLYUser admin\r\n");
    ini.readString("FTP", "LYUser", {});
    EXPECT_EQ(log.lines(), QStringList{path + ": line 2 is neither a [section] nor key=value: ignored"});

    // GB18030 bytes in a file that says it is UTF-8.
    log.clear();
    // The byte-order mark declares UTF-8, so the GB18030 line is flagged as not UTF-8.
    dir.writeFile("Sys.ini", "\xEF\xBB\xBF[FTP]\r\n" + nv::EncodeAnsi(QString::fromUtf8("名称=总店\r\n")));
    ini.readString("FTP", "LYUser", {});
    EXPECT_EQ(
        log.lines(),
        QStringList{path + ": line 2 is not UTF-8 in a file read as UTF-8 (GB18030?): it reads as mojibake"});
}

TEST(IniFile, HostileContentsGiveDefaultsNotCrashes)
{
    TempAppDir dir;
    QByteArray garbage;
    // The bytes come from a fixed formula, so this file is the same on every run.
    for (int i = 0; i < 200000; ++i)
        garbage += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    const QByteArray megabyteLine = "[A]\r\nBig=" + QByteArray(3 * 1024 * 1024, 'x') + "\r\nAfter=ok\r\n";
    const QByteArray noNewline = "[A]\r\nLast=1";
    struct Case
    {
        const char* name;
        QByteArray contents;
    };
    for (const Case& c :
         {Case{"garbage", garbage}, Case{"megabyte line", megabyteLine}, Case{"no newline", noNewline},
          Case{"nul bytes", QByteArray("[A]\0\nK=\0v\n", 10)}}) {
        IniFile ini(dir.writeFile("Sys.ini", c.contents));
        (void)ini.readString("A", "Big", "d");
        ini.writeString("Z", "Written", "yes");
        EXPECT_EQ(ini.readString("z", "written", {}), "yes") << c.name;
        // A write to a damaged file drops none of its bytes: the new section is only appended.
        EXPECT_TRUE(dir.readFile("Sys.ini").startsWith(c.contents)) << c.name; // nothing of it lost
    }
    IniFile big(dir.writeFile("Sys.ini", megabyteLine));
    // The 3 MiB value reads back cut to 2047 characters, and the key after it is still found.
    EXPECT_EQ(big.readString("A", "Big", {}).size(), 2047);
    EXPECT_EQ(big.readString("A", "After", {}), "ok");
    IniFile last(dir.writeFile("Sys.ini", noNewline));
    last.writeString("A", "Next", "2");
    // The last line had no line break, so CRLF (the file's line end) is added before the appended
    // key.
    EXPECT_EQ(dir.readFile("Sys.ini"), QByteArray("[A]\r\nLast=1\r\nNext=2\r\n"));
}

TEST(IniFile, MissingOrUnusablePlacesGiveDefaultsOrNameTheFile)
{
    TempAppDir dir;
    // A file whose folder is missing reads as defaults, and a write to it throws FileError naming
    // the path.
    IniFile missingFolder(dir.file("NoSuchFolder/Sys.ini"));
    EXPECT_EQ(missingFolder.readString("A", "B", "d"), "d");
    try {
        missingFolder.writeString("A", "B", "v");
        FAIL() << "writing into a missing folder must fail";
    } catch (const nv::FileError& e) {
        EXPECT_TRUE(QString::fromLocal8Bit(e.what()).contains("NoSuchFolder/Sys.ini")) << e.what();
    }
    // A folder named like a settings file also reads as defaults, and refuses writes with
    // FileError.
    QDir().mkpath(dir.file("AFolder.ini"));
    IniFile folder(dir.file("AFolder.ini"));
    EXPECT_EQ(folder.readInteger("A", "B", 5), 5);
    EXPECT_THROW(folder.writeString("A", "B", "v"), nv::FileError);
    if (::geteuid() != 0) { // root reads everything
        IniFile unreadable(dir.writeFile("Locked.ini", "[A]\nB=1\n"));
        ::chmod(dir.file("Locked.ini").toLocal8Bit().constData(), 0);
        EXPECT_EQ(unreadable.readInteger("A", "B", 7), 7);
        EXPECT_THROW(unreadable.writeString("A", "C", "v"), nv::FileError); // would wipe what it cannot see
    }
}

// Several programs write one file at once: every write must survive, and a reader must never see a
// torn file (it would miss keys written long before).
TEST(IniFile, ConcurrentWritersFromSeveralProcessesLoseNothing)
{
    TempAppDir dir;
    const QString path = dir.writeFile("Sys.ini", "[Base]\r\nKeep=1\r\n");
    // Each process writes to its own section, P0 to P3, for 4 × 200 = 800 keys in all.
    constexpr int kProcesses = 4;
    constexpr int kWrites = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves only through _exit, so it never returns into the test runner that
        // belongs to the parent. It exits with 2 on an exception and 1 if any read lost Keep.
        if (pid == 0) {
            int failures = 0;
            try {
                IniFile ini(path);
                for (int i = 0; i < kWrites; ++i) {
                    ini.writeInteger(QStringLiteral("P%1").arg(p), QStringLiteral("K%1").arg(i), i);
                    // Keep was written before any child started. Reading the default "torn" would
                    // mean a reader saw a file that was partly written.
                    if (ini.readString("Base", "Keep", "torn") != "1")
                        ++failures;
                }
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer process failed: " << status;
    }
    const IniFile ini(path);
    int found = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kWrites; ++i)
            found += ini.readInteger(QStringLiteral("P%1").arg(p), QStringLiteral("K%1").arg(i), -1) == i;
    // Every one of the 800 writes must still read back with its own number.
    EXPECT_EQ(found, kProcesses * kWrites);
    // No temporary files are left behind.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // Only the settings file and its lock file remain; the lock file is expected to stay.
    EXPECT_EQ(QSet<QString>(left.begin(), left.end()), QSet<QString>({"Sys.ini", ".sys.ini.lock"}));
}

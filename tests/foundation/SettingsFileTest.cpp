// One-shot settings operations, the shared settings object, file creation and the small helpers.
#include "foundation/core/SettingsFile.h"
#include "foundation/core/FileError.h"
#include "foundation/core/Variant.h"
#include "tests/support/TempAppDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nv::test::TempAppDir;

// An empty file name means sys.ini in the app folder. Reading a string creates that file empty,
// readable and writable by the owner only (0600), and returns the default.
TEST(SettingsFile, EmptyNameMeansSysIniAndReadsCreateIt)
{
    TempAppDir dir;
    EXPECT_EQ(nv::ReadIniString("", "DataBase", "Server", "dflt"), "dflt");
    ASSERT_TRUE(QFile::exists(dir.file("sys.ini")));
    EXPECT_EQ(QFileInfo(dir.file("sys.ini")).size(), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dir.file("sys.ini").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The name's letter case, and the case of section and key, do not matter: "", SYS.INI and
    // Sys.Ini all reach one file, and the folder ends with that single sys.ini.
    nv::WriteIniString("", "DataBase", "Server", "db");
    nv::WriteIniBool(dir.file("SYS.INI"), "System", "IsLocalMenu", false);
    EXPECT_EQ(nv::ReadIniString(dir.file("Sys.Ini"), "database", "server", {}), "db");
    EXPECT_FALSE(nv::ReadIniBool("", "System", "IsLocalMenu", true));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"sys.ini"}));
}

TEST(SettingsFile, ReadIniIntegerNeverCreatesTheFile)
{
    TempAppDir dir;
    // An integer read gives the default and leaves the file uncreated, unlike the string read
    // above.
    EXPECT_EQ(nv::ReadIniInteger("", "IP", "Timer", 30), 30);
    EXPECT_FALSE(QFile::exists(dir.file("sys.ini")));
    // The value is written in hex; the read turns 0x10 into 16 and finds the mixed-case Sys.ini
    // through the empty name.
    dir.writeFile("Sys.ini", "[IP]\nTimer=0x10\n");
    EXPECT_EQ(nv::ReadIniInteger("", "ip", "timer", 30), 16);
}

TEST(SettingsFile, FilesThatCannotBeCreatedNameThemselves)
{
    TempAppDir dir;
    // The backslash acts as a folder separator: the error names the file with "/" instead, and
    // because NoFolder does not exist, every one of the three calls throws FileError.
    const QString name = dir.file("NoFolder\\Sys.ini");
    for (auto call : {+[](const QString& f) { (void)nv::ReadIniString(f, "A", "B", ""); },
                      +[](const QString& f) { nv::WriteIniBool(f, "A", "B", true); },
                      +[](const QString& f) { nv::OpenIniFile(f); }}) {
        try {
            call(name);
            ADD_FAILURE() << "expected a FileError";
        } catch (const nv::FileError& e) {
            EXPECT_EQ(e.fileName(), dir.file("NoFolder/Sys.ini"));
        }
    }
    // Closing here means the next test starts without a shared settings object.
    nv::CloseIniFile();
}

TEST(SettingsFile, SharedObjectStaysOnTheFirstFileUntilClosed)
{
    TempAppDir dir;
    dir.writeFile("A.ini", "[S]\nK=from A\n");
    nv::OpenIniFile(dir.file("A.ini"));
    nv::OpenIniFile(dir.file("B.ini")); // B is created, but A stays in use
    EXPECT_TRUE(QFile::exists(dir.file("B.ini")));
    EXPECT_EQ(nv::IniReadString("S", "K", {}), "from A");
    // 0x7f is stored and read back as 127. B.ini staying empty below shows that all three writes
    // went to A.
    nv::IniWriteInteger("S", "N", 0x7f);
    nv::IniWriteBool("S", "B", true);
    nv::IniWriteString("S", "T", "t");
    EXPECT_EQ(nv::IniReadInteger("S", "N", 0), 127);
    EXPECT_TRUE(nv::IniReadBool("S", "B", false));
    EXPECT_EQ(dir.readFile("B.ini"), QByteArray());
    nv::CloseIniFile();
    nv::CloseIniFile(); // closing twice is harmless
    EXPECT_EQ(nv::SharedIni(), nullptr);
    // Once the shared object is closed, its read calls throw logic_error instead of returning the
    // default.
    EXPECT_THROW(nv::IniReadString("S", "K", {}), std::logic_error);
    nv::OpenIniFile(dir.file("B.ini"));
    // Reopened on B.ini, which has no key K, the read falls back to "none".
    EXPECT_EQ(nv::IniReadString("S", "K", "none"), "none");
    nv::CloseIniFile();
}

TEST(SettingsFile, FileInUse)
{
    TempAppDir dir;
    EXPECT_FALSE(nv::FileInUse(dir.file("missing.txt")));
    const QString path = dir.writeFile("held.txt", "x");
    EXPECT_FALSE(nv::FileInUse(path));
    // The child opens the file and reports success through the pipe before it pauses. The parent
    // checks FileInUse only once another process surely holds the file; killing and reaping the
    // child releases it again.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        char c = fd >= 0 ? '1' : '0';
        (void)::write(pipeFds[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char ready = 0;
    ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1);
    ASSERT_EQ(ready, '1');
    EXPECT_TRUE(nv::FileInUse(path));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_FALSE(nv::FileInUse(path));
}

TEST(SettingsFile, TextAfter)
{
    // TextAfter gives what follows the first delimiter, and gives empty text when there is no
    // delimiter or nothing after it.
    EXPECT_EQ(nv::TextAfter("Master", "/"), "");
    EXPECT_EQ(nv::TextAfter("db/pa/ss", "/"), "pa/ss");
    EXPECT_EQ(nv::TextAfter("db/", "/"), "");
}

TEST(SettingsFile, SplitToList)
{
    struct Case
    {
        QString text;
        QString delim;
        QStringList items;
    };
    // Empty items are dropped, blanks are kept, line breaks split like the delimiter does, quoted
    // parts keep the delimiters inside them, and an unclosed quote keeps the rest as one item.
    const Case cases[] = {
        {"a;;b;", ";", {"a", "b"}},
        {" a ; b", ";x", {" a ", " b"}},
        {"a\r\nb\nc;d", ";", {"a", "b", "c", "d"}},
        {"'x;y';\"p;'q\";z", ";", {"'x;y'", "\"p;'q\"", "z"}},
        {"'open;never closed", ";", {"'open;never closed"}},
        {"", ",", {}},
    };
    // The list starts as "stale" to show that SplitToList replaces the contents instead of
    // appending.
    QStringList list{"stale"};
    for (const Case& c : cases) {
        nv::SplitToList(c.text, list, c.delim);
        EXPECT_EQ(list, c.items) << c.text.toStdString();
    }
}

TEST(SettingsFile, VarToTextAndVariantToInt)
{
    // Null and empty give empty text, and a date-time prints as "yyyy-MM-dd HH:mm:ss".
    EXPECT_EQ(nv::VarToText(nv::VarEmpty()), "");
    EXPECT_EQ(nv::VarToText(nv::VarNull()), "");
    EXPECT_EQ(nv::VarToText(QVariant(12)), "12");
    EXPECT_EQ(nv::VarToText(QVariant(QDateTime(QDate(2026, 12, 13), QTime(7, 26, 7)))),
              "2026-12-13 07:26:07");
    struct Case
    {
        QVariant value;
        int expected;
    };
    // Halves round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. Text is trimmed, so " 4.5 "
    // gives 4. Currency 25000 at four decimals is 2.5, which gives 2.
    const Case cases[] = {
        {nv::VarNull(), 0},
        {nv::VarEmpty(), 0},
        {QVariant(QString()), 0},
        {QVariant(3.5), 4},
        {QVariant(2.5), 2},
        {QVariant(-2.5), -2},
        {QVariant(2.6), 3},
        {QVariant("7"), 7},
        {QVariant(" 4.5 "), 4},
        {QVariant(qint64(-9)), -9},
        {QVariant::fromValue(nv::Currency{25000}), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::VariantToInt(c.value), c.expected) << c.value.toString().toStdString();
    // Text that is no number throws invalid_argument, and a value outside int throws out_of_range.
    EXPECT_THROW(nv::VariantToInt(QVariant("abc")), std::invalid_argument);
    EXPECT_THROW(nv::VariantToInt(QVariant(1e12)), std::out_of_range);
}

// Raw printing: the bytes each kind of line becomes, the port setting's values, the spooler's job
// and arguments, failures naming the port, one job at a time, and a spooler that hangs. No test
// touches a printer, the print system or /dev: ports are files in the temporary programs' folder and
// the spooler is a stand-in.
#include "TransTestKit.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/Variant.h"
#include "transserver/LpSpooler.h"
#include "transserver/PrintError.h"
#include "transserver/PrintPort.h"
#include "transserver/RawPrinter.h"

#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace nv;
using namespace nv::trans;

namespace {

// Records each job handed to submit in memory, its arguments and bytes, so tests can check what
// RawPrinter gives the spooler without running any process; the third argument of submit is
// ignored.
class FakeSpooler : public Spooler
{
public:
    struct Job
    {
        QStringList arguments;
        QByteArray bytes;
    };
    void submit(const QStringList& arguments, const QByteArray& bytes, int) override
    {
        // Print runs on two threads in ConcurrentJobsNeverInterleave, so appends to jobs are
        // serialized by m_mutex.
        std::lock_guard lock(m_mutex);
        jobs.push_back({arguments, bytes});
    }
    std::vector<Job> jobs;

private:
    std::mutex m_mutex;
};

// Builds expected output from hex digits; QByteArray::fromHex skips characters that are not hex
// digits.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Each test gets its own programs' folder, where relative port names resolve and Sys.ini is
// written, and a RawPrinter wired to the recording spooler with a 300 ms limit.
class Printing : public ::testing::Test
{
protected:
    test::TempAppDir dir;
    std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
    RawPrinter printer{spooler, 300};

    // Replaces Sys.ini with only a SharePrint section naming the port, with CRLF line ends; tests
    // change the port between Print calls and see the new one used, so the setting is read on each
    // Print.
    void setPort(const QString& port)
    {
        dir.writeFile("Sys.ini", ("[SharePrint]\r\nPrintPort=" + port + "\r\n").toUtf8());
    }
};

TEST_F(Printing, LinesBecomeTheirBytes)
{
    const QString chinese = test::ambiguousChinese(3);
    ASSERT_EQ(chinese.size(), 3);
    const QByteArray gb = EncodeAnsi(chinese);
    struct Case
    {
        const char* what;
        QString line;
        QByteArray bytes;
    };
    // Any @@ in a line removes every @@ ("a@@b@@c" gives "abc", "@@@" leaves one "@"), wraps the
    // line in the two byte sequences and ends it with "\r\n" instead of "\n"; a line containing
    // "Null", matched case-sensitively, prints as one space and "\n" even with @@.
    const std::vector<Case> cases = {
        {"plain", "Total 12.50", "Total 12.50\n"},
        {"@@ in front", "@@Total 12.50", hex("1c2108") + "Total 12.50\r\n" + hex("1c2100")},
        {"@@ twice", "a@@b@@c", hex("1c2108") + "abc\r\n" + hex("1c2100")},
        {"@@@", "@@@", hex("1c2108") + "@\r\n" + hex("1c2100")},
        {"Null", "Null", " \n"},
        {"Null inside a word", "xNullx", " \n"},
        {"null in lower case", "null", "null\n"},
        {"Null with @@", "@@Null", " \n"},
        {"empty", "", "\n"},
        {"Chinese", chinese, gb + "\n"},
        {"Chinese with @@", "@@" + chinese, hex("1c2108") + gb + "\r\n" + hex("1c2100")},
    };
    setPort("out.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each Print replaces the port file rather than appending, so after each case the file
        // holds only that case's bytes.
        ASSERT_NO_THROW(printer.Print(QVariantList{c.line}));
        // Comparing spaced hex makes a failure show the byte that differs.
        EXPECT_EQ(dir.readFile("out.bin").toHex(' '), c.bytes.toHex(' '));
    }
    // Lines in order, each element converted to text.
    printer.Print(QVariantList{"a", 42, true});
    EXPECT_EQ(dir.readFile("out.bin"), QByteArray("a\n42\nTrue\n"));
}

TEST_F(Printing, ElementsThatAreNoTextAreWrittenInTheirTextForm)
{
    setPort("out.bin");
    const QDate day(2005, 1, 1);
    printer.Print(QVariantList{QVariant(), -42, false, 1.5, 1e20, QVariant::fromValue(Currency{125000}),
                               QVariant::fromValue(Currency{30000}), QDateTime(day, QTime(12, 30)),
                               QDateTime(day, QTime(0, 0)), QByteArray("abc")});
    // A null QVariant gives an empty line; Currency holds ten-thousandths, so 125000 prints as
    // 12.5 and 30000 as 3; a date-time at midnight prints only its date.
    EXPECT_EQ(dir.readFile("out.bin"),
              QByteArray("\n-42\nFalse\n1.5\n1e+20\n12.5\n3\n2005-01-01 12:30:00\n2005-01-01\nabc\n"));
    // Null, an object reference and a nested list have no text form: each throws and leaves the
    // old file content, so every element is converted before the port is opened.
    for (const QVariant& none : {VarNull(), QVariant::fromValue(ObjectRef{1}), QVariant(QVariantList{1})}) {
        SCOPED_TRACE(none.typeName());
        dir.writeFile("out.bin", "old receipt");
        EXPECT_THROW(printer.Print(QVariantList{"a", none}), std::runtime_error);
        EXPECT_EQ(dir.readFile("out.bin"), QByteArray("old receipt")) << "the port is not opened";
    }
}

TEST_F(Printing, AnEmptyArrayEmptiesAFilePortAndANonArrayFailsAfterOpeningIt)
{
    // Backslashes become slashes and the name resolves in the programs' folder, giving
    // Log/Print.txt there.
    setPort("Log\\Print.txt"); // a Windows-style relative name
    dir.writeFile("Log/Print.txt", "old receipt");
    // An empty list still opens a file port, truncating it to zero bytes.
    printer.Print(QVariantList{});
    EXPECT_TRUE(QFile::exists(dir.file("Log/Print.txt")));
    EXPECT_EQ(dir.readFile("Log/Print.txt"), QByteArray());

    dir.writeFile("Log/Print.txt", "old receipt");
    // A single string is no list; PrintError is thrown, yet the file is already emptied, so the
    // port is opened before the argument's type is checked.
    EXPECT_THROW(printer.Print(QStringLiteral("one line")), PrintError);
    EXPECT_EQ(dir.readFile("Log/Print.txt"), QByteArray());

    // An element that is no text fails before the port is touched.
    dir.writeFile("Log/Print.txt", "old receipt");
    // Unlike the non-list case, a bad element inside a list fails before opening, so the old
    // content stays.
    EXPECT_THROW(printer.Print(QVariantList{"a", QVariantList{1}}), std::runtime_error);
    EXPECT_EQ(dir.readFile("Log/Print.txt"), QByteArray("old receipt"));
}

TEST_F(Printing, SpoolerPortsSendOneRawJob)
{
    // No SharePrint section: the default printer.
    dir.writeFile("Sys.ini", "[TransSrv]\r\nCallbackTimeout=5000\r\n");
    printer.Print(QVariantList{"@@Total", "thanks"});
    ASSERT_EQ(spooler->jobs.size(), 1u);
    EXPECT_EQ(spooler->jobs[0].arguments, (QStringList{"-o", "raw"}));
    EXPECT_EQ(spooler->jobs[0].bytes, hex("1c2108") + "Total\r\n" + hex("1c2100") + "thanks\n");

    // A cups: prefix names the queue, passed as "-d Receipts" ahead of "-o raw".
    setPort("cups:Receipts");
    printer.Print(QVariantList{"x"});
    ASSERT_EQ(spooler->jobs.size(), 2u);
    EXPECT_EQ(spooler->jobs[1].arguments, (QStringList{"-d", "Receipts", "-o", "raw"}));
    EXPECT_EQ(spooler->jobs[1].bytes, QByteArray("x\n"));

    // A spooler port skips the job for an empty list, unlike a file port, which is truncated.
    printer.Print(QVariantList{});
    EXPECT_EQ(spooler->jobs.size(), 2u) << "no job for zero bytes";
}

// PRN in any case and cups:<name> go to the spooler; LPT1 to LPT9 map to /dev/lp0 to /dev/lp8;
// /dev paths and relative names are files; shares, drive letters, other device names, LPT0, LPT10,
// empty values and queue names with a space, leading dash, semicolon or nothing after the colon
// are refused.
TEST_F(Printing, PortValues)
{
    // The expected paths join app and the name directly, so this path carries its trailing slash.
    const QString app = dir.path();
    using K = PrintTarget::Kind;
    struct Case
    {
        const char* value;
        K kind;
        QString queueOrPath;
    };
    const std::vector<Case> cases = {
        {"PRN", K::Spooler, ""},
        {"prn", K::Spooler, ""},
        {"cups:Receipts", K::Spooler, "Receipts"},
        {"cups:front_desk-2.a", K::Spooler, "front_desk-2.a"},
        {"cups:-o", K::Refused, ""},
        {"cups:a b", K::Refused, ""},
        {"cups:", K::Refused, ""},
        {"cups:a;rm", K::Refused, ""},
        {"LPT1", K::Device, "/dev/lp0"},
        {"lpt9", K::Device, "/dev/lp8"},
        {"/dev/usb/lp0", K::Device, "/dev/usb/lp0"},
        {"Log/Print.txt", K::Device, app + "Log/Print.txt"},
        {"Log\\Print.txt", K::Device, app + "Log/Print.txt"},
        {"\\\\host\\share", K::Refused, ""},
        {"//host/share", K::Refused, ""},
        {"COM1", K::Refused, ""},
        {"LPT0", K::Refused, ""},
        {"C:\\print.txt", K::Refused, ""},
        {"D:", K::Refused, ""},
        {"c:/print.txt", K::Refused, ""},
        {"AUX", K::Refused, ""},
        {"con", K::Refused, ""},
        {"NUL:", K::Refused, ""},
        {"PRN:", K::Refused, ""},
        {"LPT", K::Refused, ""},
        {"LPT10", K::Refused, ""},
        {"", K::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const PrintTarget t = resolvePrintPort(QString::fromLatin1(c.value), app);
        EXPECT_EQ(t.kind, c.kind);
        if (c.kind == K::Spooler)
            EXPECT_EQ(t.queue, c.queueOrPath);
        if (c.kind == K::Device)
            EXPECT_EQ(t.path, c.queueOrPath);
        if (c.kind == K::Refused) {
            // A refused target's reason names the setting, so an operator can tell which value to
            // change.
            EXPECT_TRUE(t.reason.contains("PrintPort")) << t.reason.toStdString();
            // Refused values run nothing and open nothing.
            setPort(QString::fromLatin1(c.value));
            try {
                printer.Print(QVariantList{"x"});
                ADD_FAILURE() << "printed";
            } catch (const PrintError& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLatin1(c.value)));
            }
            EXPECT_TRUE(spooler->jobs.empty());
        }
    }
}

TEST_F(Printing, AnUnopenablePortFailsNamingIt)
{
    // The folder does not exist, so the file cannot be created, and the message quotes the port
    // value as written.
    setPort("no-such-folder/x.txt");
    try {
        printer.Print(QVariantList{"x"});
        FAIL() << "printed";
    } catch (const PrintError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("no-such-folder/x.txt")) << e.what();
    }
}

// 400 lines of 20 characters plus "\n" give 8,400 bytes; since each Print replaces the file, a
// serialized run leaves one job's letters only, while overlapping writes mix A and B or change the
// size.
TEST_F(Printing, ConcurrentJobsNeverInterleave)
{
    setPort("out.txt");
    QVariantList as, bs;
    for (int i = 0; i < 400; ++i) {
        as << QStringLiteral("AAAAAAAAAAAAAAAAAAAA");
        bs << QStringLiteral("BBBBBBBBBBBBBBBBBBBB");
    }
    std::thread first([&] { printer.Print(as); });
    std::thread second([&] { printer.Print(bs); });
    first.join();
    second.join();
    const QByteArray out = dir.readFile("out.txt");
    EXPECT_EQ(out.size(), 400 * 21);
    EXPECT_TRUE(out.count('A') == 0 || out.count('B') == 0) << "two jobs mixed";
}

TEST_F(Printing, TheRealSpoolerRunsWithAnArgumentListAndIsStoppedAtTheLimit)
{
    // The script writes its arguments one per line to fake-lp.args and its standard input to
    // fake-lp.job, both beside itself through $0.
    const QString fake =
        dir.writeFile("fake-lp", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.job\"\n");
    // Owner execute permission lets LpSpooler run the script.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RawPrinter real(std::make_shared<LpSpooler>(fake), 5000);
    setPort("cups:Receipts");
    real.Print(QVariantList{"@@Total", "a;b $(x)"});
    // Each argument arrives as its own word, and the shell characters in the line reach the job
    // bytes unchanged.
    EXPECT_EQ(dir.readFile("fake-lp.args"), QByteArray("-d\nReceipts\n-o\nraw\n"));
    EXPECT_EQ(dir.readFile("fake-lp.job"), hex("1c2108") + "Total\r\n" + hex("1c2100") + "a;b $(x)\n");

    // exec makes the spooler process itself sleep; with a 300 ms limit Print must fail quoting the
    // limit and return well under 5 s, so the process is stopped rather than waited out.
    const QString hanging = dir.writeFile("hanging-lp", "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RawPrinter stuck(std::make_shared<LpSpooler>(hanging), 300);
    QElapsedTimer timer;
    timer.start();
    try {
        stuck.Print(QVariantList{"x"});
        FAIL() << "printed";
    } catch (const PrintError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("300 ms")) << e.what();
    }
    EXPECT_LT(timer.elapsed(), 5000);

    // A spooler program that does not exist yields a PrintError naming the cups-client package to
    // install.
    RawPrinter missing(std::make_shared<LpSpooler>(dir.file("no-lp-here")), 300);
    try {
        missing.Print(QVariantList{"x"});
        FAIL() << "printed";
    } catch (const PrintError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("cups-client")) << e.what();
    }
}

} // namespace

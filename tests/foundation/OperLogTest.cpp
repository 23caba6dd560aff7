// The operation log: entry layout, the log file as its on/off switch, a failing statement's reason,
// failures that only report, concurrent writers that lose and mix nothing, and long texts cut.
#include "foundation/core/OperLog.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/LogText.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using nv::test::TempAppDir;

TEST(OperLog, EntriesHaveTheirExactLayout)
{
    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    ASSERT_TRUE(nv::writeOperLogAt("Log\\", "select 1", QDateTime(QDate(2026, 12, 13), QTime(7, 26, 7))));
    ASSERT_TRUE(nv::writeOperLogAt("Log\\", QString::fromUtf8("更新 a\r\nwhere b"),
                                   QDateTime(QDate(2026, 1, 2), QTime(0, 0))));
    EXPECT_EQ(dir.readFile("Log/Oper_Log.txt"),
              QByteArray("---------2026-12-13 07:26:07-----------\r\nselect 1\r\n"
                         "---------2026-01-02-----------\r\n") +
                  nv::EncodeAnsi(QString::fromUtf8("更新 a\r\nwhere b\r\n")));
}

TEST(OperLog, TheFileIsTheSwitch)
{
    TempAppDir dir;
    // No log file: logging is off. The folder is made, the file is not, and stderr stays quiet.
    EXPECT_FALSE(nv::operLogIsOn("Log\\"));
    EXPECT_FALSE(nv::WriteOperLog("Log\\", "x"));
    EXPECT_TRUE(QFileInfo(dir.file("Log")).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.file("Log/Oper_Log.txt")));

    // Creating it switches logging on ...
    dir.writeFile("Log/Oper_Log.txt", "");
    EXPECT_TRUE(nv::operLogIsOn("Log\\"));
    EXPECT_TRUE(nv::WriteOperLog("Log\\", "x"));
    const QByteArray log = dir.readFile("Log/Oper_Log.txt");
    EXPECT_TRUE(
        QRegularExpression("^---------\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?-----------\r\nx\r\n$")
            .match(QString::fromLatin1(log))
            .hasMatch())
        << log.constData();

    // ... and deleting it switches it off again.
    ASSERT_TRUE(QFile::remove(dir.file("Log/Oper_Log.txt")));
    EXPECT_FALSE(nv::WriteOperLog("Log\\", "y"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("Log/Oper_Log.txt")));
}

TEST(OperLog, AFailingStatementIsFollowedByItsReason)
{
    struct Case
    {
        const char* name;
        QString error;
        QString expected;
    };
    const Case cases[] = {
        {"one line", "no such table: t", "select * from t\r\n-- no such table: t"},
        {"several lines", "line one\nline two\r\n", "select * from t\r\n-- line one\r\n-- line two"},
        {"no reason", "  ", "select * from t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nv::operLogStatementText("select * from t", c.error), c.expected);
    }

    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    ASSERT_TRUE(nv::writeOperLogStatement("Log\\", QString::fromUtf8("update 商品 set a=1"),
                                          QString::fromUtf8("没有 column a")));
    const QStringList lines = nv::DecodeAnsi(dir.readFile("Log/Oper_Log.txt")).split("\r\n");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], QString::fromUtf8("update 商品 set a=1"));
    EXPECT_EQ(lines[2], QString::fromUtf8("-- 没有 column a"));
    EXPECT_EQ(lines[3], "");
}

TEST(OperLog, LongTextsAreCutStatingTheirFullLength)
{
    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    const QString statement = QStringLiteral("insert into t values('") + QString(1 << 20, 'x') + "')";
    const QString reason = QStringLiteral("near ") + QString(10000, 'y');
    ASSERT_TRUE(nv::writeOperLogStatement("Log\\", statement, reason));
    ASSERT_TRUE(nv::WriteOperLog("Log\\", QString(70000, 'z')));
    const QStringList lines = nv::DecodeAnsi(dir.readFile("Log/Oper_Log.txt")).split("\r\n");
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[1], statement.left(nv::kLogTextLimit) + " ...[cut: 1048600 characters in all]");
    EXPECT_EQ(lines[2], "-- " + reason.left(nv::kLogTextLimit) + " ...[cut: 10005 characters in all]");
    EXPECT_EQ(lines[4], QString(nv::kLogTextLimit, 'z') + " ...[cut: 70000 characters in all]");
    // A text of exactly the limit is kept whole; a surrogate pair is never split.
    EXPECT_EQ(nv::logBounded(QString(nv::kLogTextLimit, 'a')), QString(nv::kLogTextLimit, 'a'));
    const QString pairs = QString(3, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(nv::logBounded(pairs, 4), QStringLiteral("aaa ...[cut: 7 characters in all]"));
}

TEST(OperLog, FailureReturnsFalseAndNeverThrows)
{
    TempAppDir dir;
    dir.writeFile("Log", "a file where the folder should be");
    EXPECT_FALSE(nv::WriteOperLog("Log\\", "x"));
    if (::geteuid() != 0) {
        dir.writeFile("Ro/Oper_Log.txt", "");
        ::chmod(dir.file("Ro/Oper_Log.txt").toLocal8Bit().constData(), 0400);
        EXPECT_FALSE(nv::WriteOperLog("Ro\\", "x"));
    }
}

TEST(OperLog, ConcurrentThreadsWriteWholeEntries)
{
    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    constexpr int kThreads = 8;
    constexpr int kEntries = 100;
    // Long texts make a torn or interleaved write likely if entries were written piecewise.
    const QString filler(600, QChar(u'长'));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kEntries; ++i)
                nv::WriteOperLog("Log\\", QStringLiteral("T%1 E%2 ").arg(t).arg(i) + filler);
        });
    for (auto& thread : threads)
        thread.join();
    const QString log = nv::DecodeAnsi(dir.readFile("Log/Oper_Log.txt"));
    QStringList lines = log.split("\r\n");
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_EQ(lines.size(), 2 * kThreads * kEntries);
    QSet<QString> seen;
    const QRegularExpression header("^---------[-0-9 :]+-----------$");
    for (int i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(header.match(lines[i]).hasMatch()) << lines[i].left(80).toStdString();
        EXPECT_TRUE(lines[i + 1].endsWith(filler));
        seen.insert(lines[i + 1].section(' ', 0, 1));
    }
    EXPECT_EQ(seen.size(), kThreads * kEntries);
}

// Bounded: past the limit the entries move to "Oper_Log.txt.1" and the log starts empty again, the
// file never missing (which would switch logging off), its mode kept.
TEST(OperLog, AFullLogMovesToItsFirstGenerationAndLoggingStaysOn)
{
    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    const QString log = dir.file("Log/Oper_Log.txt");
    ::chmod(log.toLocal8Bit().constData(), 0640);
    const QDateTime when(QDate(2026, 12, 13), QTime(7, 26, 7));
    const qint64 entrySize = nv::operLogEntry(QStringLiteral("E00 ") + QString(60, 'x'), when).size();
    const qint64 limit = 10 * entrySize;
    // 25 entries: the log moves after the 10th and the 20th; the 21st to 25th are in the log.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(nv::writeOperLogAt(
            "Log\\", QStringLiteral("E%1 ").arg(i, 2, 10, QLatin1Char('0')) + QString(60, 'x'), when, limit))
            << "entry " << i;
    EXPECT_EQ(QFileInfo(log).size(), 5 * entrySize);
    EXPECT_EQ(QFileInfo(log + ".1").size(), 10 * entrySize);
    EXPECT_TRUE(
        dir.readFile("Log/Oper_Log.txt.1").startsWith("---------2026-12-13 07:26:07-----------\r\nE10 "));
    EXPECT_TRUE(
        dir.readFile("Log/Oper_Log.txt").startsWith("---------2026-12-13 07:26:07-----------\r\nE20 "));
    EXPECT_FALSE(QFileInfo::exists(log + ".2"));
    struct stat st = {};
    ASSERT_EQ(::stat(log.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Deleting it still switches logging off.
    ASSERT_TRUE(QFile::remove(log));
    EXPECT_FALSE(nv::writeOperLogAt("Log\\", "after", when, limit));
    EXPECT_FALSE(QFileInfo::exists(log));
}

// Writers that wait for the lock while another moves the log write into the new log: across a
// rotation no entry is lost and none is torn.
TEST(OperLog, ConcurrentWritersLoseNothingWhileTheLogMoves)
{
    TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", "");
    constexpr int kThreads = 8;
    constexpr int kEntries = 50;
    const QString filler(300, QChar(u'长'));
    const QDateTime when(QDate(2026, 12, 13), QTime(7, 26, 7));
    const qint64 entrySize = nv::operLogEntry(QStringLiteral("T0 E00 ") + filler, when).size();
    // Room for about two thirds of the entries: one rotation, and the second file keeps the rest.
    const qint64 limit = entrySize * kThreads * kEntries * 2 / 3;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i)
                if (!nv::writeOperLogAt(
                        "Log\\", QStringLiteral("T%1 E%2 ").arg(t).arg(i, 2, 10, QLatin1Char('0')) + filler,
                        when, limit))
                    ++refused;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_LE(QFileInfo(dir.file("Log/Oper_Log.txt.1")).size(), limit);
    QSet<QString> seen;
    for (const char* file : {"Log/Oper_Log.txt.1", "Log/Oper_Log.txt"}) {
        SCOPED_TRACE(file);
        QStringList lines = nv::DecodeAnsi(dir.readFile(file)).split("\r\n");
        ASSERT_EQ(lines.takeLast(), "");
        ASSERT_EQ(lines.size() % 2, 0);
        for (int i = 0; i < lines.size(); i += 2) {
            EXPECT_EQ(lines[i], "---------2026-12-13 07:26:07-----------");
            EXPECT_TRUE(lines[i + 1].endsWith(filler));
            seen.insert(lines[i + 1].section(' ', 0, 1));
        }
    }
    EXPECT_EQ(seen.size(), kThreads * kEntries);
}

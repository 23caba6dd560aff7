// The operation log: entry layout, creation of what is missing, failures that only report, and
// concurrent writers that lose and mix nothing.
#include "foundation/core/OperLog.h"
#include "foundation/core/AnsiText.h"
#include "tests/support/TempAppDir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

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

TEST(OperLog, MissingFolderAndFileAreCreated)
{
    TempAppDir dir;
    EXPECT_TRUE(nv::WriteOperLog("Log\\", "x"));
    const QByteArray log = dir.readFile("Log/Oper_Log.txt");
    EXPECT_TRUE(
        QRegularExpression("^---------\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?-----------\r\nx\r\n$")
            .match(QString::fromLatin1(log))
            .hasMatch())
        << log.constData();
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

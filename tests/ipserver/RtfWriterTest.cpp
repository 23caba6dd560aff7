// The log file's RTF: a golden document with every escape, the size cap, and a reader that loops
// while the file is saved never sees a partial document.
#include "foundation/texts/RtfWriter.h"
#include "foundation/core/AnsiText.h"
#include "tests/support/TempAppDir.h"

#include <QFile>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using nv::RtfWriter;

// Tests RtfWriter's output. document() must build a fixed RTF document: GBK code page, one escaped
// byte per encoded byte, escapes for braces and backslash, and signed surrogate pairs for
// characters outside GBK. save() must keep a size cap by dropping the oldest lines, and must leave
// the file unreadable by group and others. A reader thread must never see a torn file while saves
// repeat.
TEST(RtfWriter, GoldenDocumentWithEscapes)
{
    // "地址" is GBK B5D8 D6B7; U+20BB7 is outside GBK (four GB18030 bytes) and goes as surrogates.
    const QStringList lines = {QStringLiteral("9:05:07\uFF1A{a}\\b"), QStringLiteral("地址\tx\x01y"),
                               QStringLiteral("\U00020BB7z")};
    const QByteArray want = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052"
                            "{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\r\n"
                            "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 "
                            "9:05:07\\'a3\\'ba\\{a\\}\\\\b\\par\r\n"
                            "\\'b5\\'d8\\'d6\\'b7\\tab xy\\par\r\n"
                            "\\u-10174?\\u-8265?z\\par\r\n"
                            "}\r\n";
    EXPECT_EQ(RtfWriter::document(lines), want);
}

TEST(RtfWriter, CapDropsOldestLines)
{
    nv::test::TempAppDir dir;
    QStringList lines;
    // 2000 lines of about 110 bytes come to roughly 220 KB, far over the 64 KiB cap, so lines must
    // be dropped.
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("line %1 ").arg(i) + QString(100, QLatin1Char('x'));
    const QString file = dir.file(QStringLiteral("IpMsg.Msg"));
    const int dropped = RtfWriter::save(file, lines, 64 * 1024);
    const QByteArray doc = dir.readFile(QStringLiteral("IpMsg.Msg"));
    EXPECT_LE(doc.size(), 64 * 1024);
    EXPECT_GT(dropped, 0);
    EXPECT_TRUE(doc.contains("line 1999 ")) << "the newest line stays";
    EXPECT_FALSE(doc.contains("line 0 ")) << "the oldest goes";
    EXPECT_TRUE(doc.endsWith("}\r\n"));
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(RtfWriter, ReaderNeverSeesHalfAFile)
{
    nv::test::TempAppDir dir;
    const QString file = dir.file(QStringLiteral("IpMsg.Msg"));
    RtfWriter::save(file, {QStringLiteral("start")});
    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, reads{0};
    // The thread opens and reads the file in a loop, and counts as partial any read missing either
    // the header or the closing brace line.
    std::thread reader([&] {
        while (!done) {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray d = f.readAll();
            ++reads;
            if (!d.startsWith("{\\rtf1") || !d.endsWith("}\r\n"))
                ++partial;
        }
    });
    // The 200 saves hold 1 to 50 lines each, so the file size changes all the time, and a torn
    // write would show up as a partial read.
    for (int i = 0; i < 200; ++i) {
        QStringList lines;
        for (int j = 0; j <= i % 50; ++j)
            lines << QStringLiteral("第%1行").arg(j) + QString(200, QLatin1Char('y'));
        RtfWriter::save(file, lines);
    }
    done = true;
    reader.join();
    // This check shows that the reader actually ran while the saves were going on.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
}

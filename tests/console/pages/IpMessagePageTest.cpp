// The page "IP消息" on its own: the IP server's log shown as lines of text when the page is entered,
// and the previous text kept when the file is held by another process, missing or too large.
#include "console/ui/pages/IpMessagePage.h"

#include "foundation/core/AnsiText.h"
#include "foundation/texts/RtfText.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using nv::IpMessagePage;
using nv::test::LogLines;
using nv::test::TempAppDir;

namespace {

const QString Service = QStringLiteral("鏈嶅姟");
const QString Address = QStringLiteral("鍦板潃");

QByteArray escaped(const QString& text)
{
    QByteArray out;
    for (const char c : nv::EncodeAnsi(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.append(c);
        else
            out.append("\\'").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    }
    return out;
}

// A log as a rich-text control saves it: code page 936, a font table, \'hh Chinese, \par.
QByteArray logRtf(const QStringList& lines)
{
    QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{\\f0\\fnil\\fcharset134 " +
        escaped(QStringLiteral("宋体")) + ";}}\r\n\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 ";
    for (const QString& line : lines)
        rtf += escaped(line) + "\\par\r\n";
    return rtf + "}\r\n";
}

const QStringList FirstLines = {QStringLiteral("09:00:00") + QChar(0xFF1A) + Service + QStringLiteral("启动"),
                                QStringLiteral("09:00:05") + QChar(0xFF1A) + Address +
                                    QStringLiteral("1.2.3.4")};

} // namespace

TEST(IpMessagePage, ShowsTheLogAndKeepsItWhenTheFileCannotBeRead)
{
    TempAppDir dir;
    IpMessagePage page;
    EXPECT_FALSE(page.reload()); // missing: nothing to show
    EXPECT_EQ(page.text(), "");

    const QString path = dir.writeFile("Log/IpMsg.Msg", logRtf(FirstLines));
    EXPECT_TRUE(page.reload());
    EXPECT_EQ(page.text(), FirstLines.join('\n') + '\n');

    // Held open by another process: the page keeps its text.
    dir.writeFile("Log/IpMsg.Msg", logRtf({QStringLiteral("held")}));
    QProcess holder;
    holder.start("/bin/sh", {"-c", "exec 3<\"$1\"; echo ready; exec sleep 30", "sh", path});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    EXPECT_FALSE(page.reload());
    EXPECT_EQ(page.text(), FirstLines.join('\n') + '\n');
    holder.kill();
    holder.waitForFinished(5000);

    // Missing again: kept.
    QFile::remove(path);
    EXPECT_FALSE(page.reload());
    EXPECT_EQ(page.text(), FirstLines.join('\n') + '\n');

    // Larger than the limit: kept, and a line names the file and the limit.
    QByteArray big = logRtf(FirstLines);
    big.append(QByteArray(5 * 1024 * 1024, ' '));
    dir.writeFile("Log/IpMsg.Msg", big);
    LogLines log;
    EXPECT_FALSE(page.reload());
    EXPECT_EQ(page.text(), FirstLines.join('\n') + '\n');
    const QStringList lines = log.matching("IpMsg.Msg");
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QString::number(nv::RtfText::MaxFileSize))) << lines[0].toStdString();
}

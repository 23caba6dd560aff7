// The program's log: the line format, the file and window sinks with the folder's category in each
// line, a window sink that logs itself, the handler put back when the log ends, and long lines cut.
#include "foundation/core/ProgramLog.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/LogText.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace nv;

// Each case fixes the time and program tag so the whole line can be compared: 45 milliseconds
// print as ".045", the level is one letter, and a null category prints as "default". A message
// that opens with this program's own tag and ": " loses that prefix, while a tag with a different
// process number stays in the message.
TEST(ProgramLog, LineNamesTimeLevelProgramAndCategory)
{
    const QDateTime when(QDate(2026, 12, 13), QTime(7, 26, 7, 45));
    const QString program = QStringLiteral("NvsoftPosServer[4711]");
    struct Case
    {
        const char* name;
        QtMsgType type;
        const char* category;
        QString message;
        QString expected;
    };
    const Case cases[] = {
        {"warning", QtWarningMsg, "nv.relay", QStringLiteral("门店"),
         QStringLiteral("2026-12-13 07:26:07.045 W NvsoftPosServer[4711] nv.relay: 门店")},
        {"debug", QtDebugMsg, "nv.com", QStringLiteral("门店"),
         QStringLiteral("2026-12-13 07:26:07.045 D NvsoftPosServer[4711] nv.com: 门店")},
        {"critical", QtCriticalMsg, "nv.data", QStringLiteral("门店"),
         QStringLiteral("2026-12-13 07:26:07.045 C NvsoftPosServer[4711] nv.data: 门店")},
        {"no category", QtInfoMsg, nullptr, QStringLiteral("门店"),
         QStringLiteral("2026-12-13 07:26:07.045 I NvsoftPosServer[4711] default: 门店")},
        {"own prefix not repeated", QtInfoMsg, "nv.console", QStringLiteral("NvsoftPosServer[4711]: started"),
         QStringLiteral("2026-12-13 07:26:07.045 I NvsoftPosServer[4711] nv.console: started")},
        {"another program's name kept", QtInfoMsg, "nv.console",
         QStringLiteral("NvsoftPosServer[4712]: started"),
         QStringLiteral(
             "2026-12-13 07:26:07.045 I NvsoftPosServer[4711] nv.console: NvsoftPosServer[4712]: started")},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside the loop, so a mismatch shows
        // which row broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgramLog::formatLine(c.type, program, c.category, c.message, when), c.expected);
    }
    // programTag joins the short invocation name and the process id in brackets, which is the same
    // form as the fixed tag used in the table above.
    EXPECT_EQ(
        ProgramLog::programTag(),
        QStringLiteral("%1[%2]").arg(QString::fromLocal8Bit(program_invocation_short_name)).arg(::getpid()));
}

TEST(ProgramLog, LinesGoToFileAndWindowUntilTheLogEnds)
{
    test::TempAppDir dir;
    const QString path = dir.file(QStringLiteral("program.log"));
    QStringList window;
    {
        ProgramLog log;
        // With stderr off, only the file and window sinks receive lines, so the counts below
        // depend on those two sinks alone.
        log.setStderr(false);
        QString error;
        ASSERT_TRUE(log.setFile(path, &error)) << error.toStdString();
        // The callback logs again from inside the sink. The checks below expect that nested
        // warning to reach neither the window list nor the file: the window gets one line and the
        // file gets two.
        log.setWindow([&](QtMsgType, const QString& line) {
            window << line;
            qCWarning(lcCore) << "from the window"; // no deadlock, no loop: Qt puts it on stderr
        });
        qCWarning(lcCore).noquote() << "first";
        // An empty function detaches the window, so "second" reaches the file only.
        log.setWindow({});
        qCInfo(lcCore).noquote() << "second";
        // A setFile that cannot open its path returns false and puts that path in the error text.
        EXPECT_FALSE(log.setFile(dir.file(QStringLiteral("missing/folder/x.log")), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("missing/folder/x.log"))) << error.toStdString();
    }
    // The log object is gone by now, so this line must reach neither sink; the size checks below
    // prove it.
    qCWarning(lcCore).noquote() << "after the log ended";

    ASSERT_EQ(window.size(), 1);
    const QString program = ProgramLog::programTag();
    EXPECT_TRUE(window[0].endsWith(QStringLiteral(" W ") + program + QStringLiteral(" nv.core: first")))
        << window[0].toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the empty piece after the final newline, so only logged lines are
    // counted.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" W ") + program + QStringLiteral(" nv.core: first")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" I ") + program + QStringLiteral(" nv.core: second")));
}

TEST(ProgramLog, LongMessageIsCutStatingItsFullLength)
{
    QStringList window;
    {
        ProgramLog log;
        log.setStderr(false);
        log.setWindow([&](QtMsgType, const QString& line) { window << line; });
        // Streaming inserts a blank between items, so the full message is 28 + 1 + 1048576 =
        // 1048605 characters, the number the cut marker must state.
        qCWarning(lcCore).noquote() << "statement failed; statement:" << QString(1 << 20, 'x');
    }
    ASSERT_EQ(window.size(), 1);
    // The cut keeps the message's last 100 characters, all 'x' here, before the marker.
    const QString expectedEnd = QString(100, 'x') + QStringLiteral(" ...[cut: 1048605 characters in all]");
    EXPECT_TRUE(window[0].endsWith(expectedEnd)) << window[0].right(200).toStdString();
    // The whole window line must stay under the line limit plus room for the kept tail and the
    // program tag.
    EXPECT_LT(window[0].size(), kLogLineLimit + 100 + ProgramLog::programTag().size());
}

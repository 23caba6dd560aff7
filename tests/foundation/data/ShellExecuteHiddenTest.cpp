// Running a program with parameters: the words reach it as separate arguments and nothing in the
// parameters is run by a shell.
#include "foundation/data/ShellExecuteHidden.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace nv;

TEST(ShellExecuteHidden, ParametersAreArgumentsNotShellText)
{
    test::TempAppDir dir;
    const QString marker = dir.file(QStringLiteral("args.txt"));
    const QString script = dir.writeFile(
        QStringLiteral("record.sh"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> '%1'; done\n").arg(marker).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ASSERT_TRUE(ShellExecuteHidden(
        script, QStringLiteral("one \"two words\" ;touch %1").arg(dir.file(QStringLiteral("pwned")))));
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms, for up to 5 s, until four lines are there, because the script may still
    // be writing after the call returns.
    while (dir.readFile(QStringLiteral("args.txt")).count('\n') < 4 && waited.elapsed() < 5000)
        QThread::msleep(20);
    // The quotes keep "two words" as one argument, while ";touch" and the path arrive as plain
    // words, so 4 lines are written.
    EXPECT_EQ(dir.readFile(QStringLiteral("args.txt")), QStringLiteral("[one]\n[two words]\n[;touch]\n[%1]\n")
                                                            .arg(dir.file(QStringLiteral("pwned")))
                                                            .toUtf8());
    // The file named after touch is still absent, so no shell ran the parameters.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("pwned"))));
}

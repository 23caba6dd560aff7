// An exception thrown in a timer handler of a program on the guarded application is logged (the
// operation log, stderr) and the next tick runs. Its own main: the guarded application is the
// program's application object.
#include "foundation/core/AppDir.h"
#include "foundation/ui/GuardedApplication.h"
#include "tests/support/TempAppDir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
nv::GuardedApplication* g_app = nullptr;
}

TEST(LoopException, LoggedAndTheNextTickRuns)
{
    nv::test::TempAppDir dir;
    dir.writeFile(QStringLiteral("Log/Oper_Log.txt"), QByteArray());
    g_app->setReporter(
        [](const QString& text) { nv::logLoopException(QStringLiteral("NVSOFTServer"), text); });
    QTimer timer;
    timer.setInterval(5);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 1)
            throw std::runtime_error("handler failed on purpose");
        if (ticks == 3)
            QCoreApplication::quit();
    });
    timer.start();
    QTimer::singleShot(5000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(ticks, 3);
    const QByteArray log = dir.readFile(QStringLiteral("Log/Oper_Log.txt"));
    EXPECT_TRUE(log.contains("handler failed on purpose")) << log.constData();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    nv::GuardedApplication app(argc, argv);
    g_app = &app;
    return RUN_ALL_TESTS();
}

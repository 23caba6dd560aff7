// The main window on the offscreen platform (no tray there): closing is refused until "退出系统",
// which ends the event loop; exceptions reaching the loop are logged, never lost.
#include "foundation/ui/ServerMainForm.h"
#include "dataserver/ServerBuild.h"
#include "dataserver/tray/ServerApplication.h"
#include "foundation/core/AnsiText.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

using namespace nv;
using namespace nv::dataserver;

TEST(ServerMainForm, CloseIsRefusedUntilTheQuitItem)
{
    ServerMainForm form("Caption", "Caption[运行]", true);
    EXPECT_FALSE(form.trayIconVisible()) << "no tray on the offscreen platform";
    EXPECT_EQ(form.panelCaption(), QStringLiteral("Caption[运行]"));
    form.show();
    // close() gives false and the window stays shown; only the quit item can allow closing.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    const QList<QAction*> items = form.trayMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("退出系统"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("显示主窗口"));
    EXPECT_EQ(form.trayMenu()->defaultAction(), items[1]);

    bool loopEnded = false;
    // The quit item is triggered from inside the running loop; if it does not end the loop, the
    // timer three seconds later ends it with 7, which fails the check below instead of hanging the
    // test.
    QTimer::singleShot(0, items[0], &QAction::trigger);
    QTimer::singleShot(3000, [&] { QApplication::exit(7); });
    loopEnded = QApplication::exec() == 0;
    EXPECT_TRUE(loopEnded) << "the quit item ends the event loop";
    // The quit item set QuitAllowed on the form's pattern, and the window ended up closed.
    EXPECT_TRUE(form.pattern().QuitAllowed);
    EXPECT_FALSE(form.isVisible()) << "closed";
}

TEST(ServerApplication, LoopExceptionsAreLogged)
{
    nv::test::TempAppDir dir;
    dir.writeFile("Log/Oper_Log.txt", ""); // the operation log switched on
    // Both the message and the build's executable name must reach the operation log.
    ServerApplication::reportLoopExceptionFor(dataServerBuild(), QStringLiteral("boom in a timer"));
    const QByteArray log = dir.readFile("Log/Oper_Log.txt");
    EXPECT_TRUE(log.contains("boom in a timer"));
    EXPECT_TRUE(log.contains("NvsoftDataServer"));
}

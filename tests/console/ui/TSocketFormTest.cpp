// The console window offscreen: its pages in order with their names, captions and menu, the status
// page filled by a refresh while the window shows, the tray tip cut on a whole character, and no
// tray icon on the offscreen platform.
#include "console/ui/TSocketForm.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/TempAppDir.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace nv::console;
using namespace nv::console::test;
using nv::test::TempAppDir;

namespace {

// Fixture that builds one console window per test. The members are declared in this order so that
// the temporary application directory exists before the form is constructed and is destroyed only
// after the form.
struct Form
{
    TempAppDir dir;
    // Shared with the form so a test can start programs through the same runner whose state the
    // status page reports.
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::unique_ptr<TSocketForm> form;
    Form()
    {
        nv::BuildStartSwitch();
        // Writes sys.ini into the temporary directory with CRLF line endings before the form is
        // constructed.
        dir.writeFile(QStringLiteral("sys.ini"), "[system]\r\nIsCheckStart=0\r\n");
        form = std::make_unique<TSocketForm>(std::make_shared<FakeClock>(), runner);
        // Stops the core's TimerFrm so none of its ticks run during a test; the tests drive the
        // core by hand instead, as with the TimerState tick further down.
        form->core().TimerFrm.stop();
    }
};

} // namespace

TEST(TSocketForm, PagesCaptionsAndMenu)
{
    Form f;
    EXPECT_EQ(f.form->windowTitle(), QStringLiteral("软件服务器控制台"));
    QTabWidget* pages = f.form->PageMain();
    // ASSERT rather than EXPECT, because the loop below indexes pages 0 to 5 and must not run on a
    // shorter list.
    ASSERT_EQ(pages->count(), 6);
    const QStringList captions{QStringLiteral("运行状态"),   QStringLiteral("IP服务器设置"),
                               QStringLiteral("数据库设置"), QStringLiteral("IP消息"),
                               QStringLiteral("外网IP"),     QStringLiteral("系统设置")};
    const QList<QWidget*> widgets{f.form->TabState(), f.form->TabSheet1(),  f.form->TabDataConnect(),
                                  f.form->TabIp(),    f.form->TabGetWMIP(), f.form->TabSheet2()};
    const QStringList names{QStringLiteral("TabState"),       QStringLiteral("TabSheet1"),
                            QStringLiteral("TabDataConnect"), QStringLiteral("TabIp"),
                            QStringLiteral("TabGetWMIP"),     QStringLiteral("TabSheet2")};
    // Each index is checked three ways: the tab caption, the widget placed at that position, and
    // that widget's object name. SCOPED_TRACE tags any failure with the index.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages->tabText(i), captions[i]);
        EXPECT_EQ(pages->widget(i), widgets[i]);
        EXPECT_EQ(widgets[i]->objectName(), names[i]);
    }
    EXPECT_EQ(f.form->miClose()->text(), QStringLiteral("&C 退出系统"));
    EXPECT_TRUE(f.form->N1()->isSeparator());
    EXPECT_EQ(f.form->miProperties()->text(), QStringLiteral("&P显示设置窗口"));
    // Besides its caption, miProperties must also be the popup menu's default action.
    EXPECT_EQ(f.form->PopupMenu()->defaultAction(), f.form->miProperties());
}

TEST(TSocketForm, OffscreenHasNoTrayAndShowsNothing)
{
    Form f;
    f.form->ApplyTrayMode(false);
    EXPECT_FALSE(f.form->trayIconVisible());
    EXPECT_FALSE(f.form->isVisible());
    // UpdateTimer is already running right after ApplyTrayMode(false), even though the window was
    // never shown.
    EXPECT_TRUE(f.form->UpdateTimer.isActive());
    // Switching to tray mode hides both the exit item and the N1 separator on the offscreen
    // platform.
    f.form->ApplyTrayMode(true);
    EXPECT_FALSE(f.form->miClose()->isVisible());
    EXPECT_FALSE(f.form->N1()->isVisible());
}

// Without a tray icon nothing could bring a hidden window back (and the status refresh and the
// automatic restart work only while it shows): Esc and the window manager's close minimise it.
TEST(TSocketForm, WithoutATrayClosingMinimises)
{
    Form f;
    f.form->ApplyTrayMode(false);
    // Asserted so the minimising checks below run only where no tray icon is visible.
    ASSERT_FALSE(f.form->trayIconVisible());
    f.form->show();
    // reject() is what Esc triggers. The window stays visible but minimised, instead of being
    // hidden.
    f.form->reject(); // Esc
    EXPECT_TRUE(f.form->isVisible());
    EXPECT_TRUE(f.form->isMinimized());
    // Restored first, so the close below is tried from a normal window and the minimised state
    // that follows comes from close() alone.
    f.form->showNormal();
    // close() returns false, meaning the close was refused.
    EXPECT_FALSE(f.form->close()); // the window manager's close
    EXPECT_TRUE(f.form->isVisible());
    EXPECT_TRUE(f.form->isMinimized());
    f.form->hide();
}

TEST(TSocketForm, ShownWindowShowsTheProgramsState)
{
    Form f;
    // Only these two program names are started. The Mis server is never run, so PnlMisData must
    // read 停止 while PnlPosData reads 运行.
    f.runner->run(QStringLiteral("NvsoftPosServer.exe"));
    f.runner->run(QStringLiteral("NvSocket.exe"));
    // Another page is selected before showing, so the check after show() proves that showing
    // switches back to page 0.
    f.form->PageMain()->setCurrentIndex(3);
    f.form->show();
    EXPECT_EQ(f.form->PageMain()->currentIndex(), 0);
    // One TimerState tick is called directly, so the labels are filled without waiting on a real
    // timer.
    f.form->core().TimerStateTimer(); // a tick of TimerState
    EXPECT_EQ(f.form->findChild<QLabel*>(QStringLiteral("PnlPosData"))->text(), QStringLiteral("运行"));
    EXPECT_EQ(f.form->findChild<QLabel*>(QStringLiteral("PnlMisData"))->text(), QStringLiteral("停止"));
    EXPECT_EQ(f.form->findChild<QLabel*>(QStringLiteral("RzPanel5"))->text(), QStringLiteral("端口映射运行"));
    f.form->hide();
}

TEST(TSocketForm, TrayTipIsCutToSixtyThreeBytesOnAWholeCharacter)
{
    struct Case
    {
        const char* name;
        QString caption;
        QString tip;
    };
    // At two bytes per character, 32 characters make 64 bytes, one more than the 63-byte limit.
    const QString thirtyTwo = QString(32, QChar(0x63A7)); // "控": two bytes each
    // Traced cases. The 16-character caption is 32 bytes and stays whole. Thirty-two two-byte
    // characters (64 bytes) lose one, leaving 62 bytes. 'a' plus 32 of them is 65 bytes; 'a' plus
    // 31 is exactly 63. Thirty-one two-byte characters plus a four-byte one would be 66 bytes, so
    // the whole four-byte character is dropped, never half of it.
    const QList<Case> cases = {
        {"short", QStringLiteral("软件服务器控制台"), QStringLiteral("软件服务器控制台")},
        {"64 bytes of two-byte characters", thirtyTwo, QString(31, QChar(0x63A7))},
        {"one byte first", QLatin1Char('a') + thirtyTwo, QLatin1Char('a') + QString(31, QChar(0x63A7))},
        {"four-byte character at the cut", QString(31, QChar(0x63A7)) + QString::fromUcs4(U"\U00020000"),
         QString(31, QChar(0x63A7))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tip = TSocketForm::trayTip(c.caption);
        EXPECT_EQ(tip, c.tip);
        // The limit is checked on the encoded bytes, not the character count.
        EXPECT_LE(nv::EncodeAnsi(tip).size(), 63);
    }
}

// The console window on a real X display (Xvfb, Qt's xcb platform): it opens on a fixture
// "Sys.ini", visits its six pages, saves each as a PNG in the build folder for a person to look at,
// and checks that the client area is 538 × 332, that no page is of one colour, that the pages
// differ from each other, and that the Chinese captions were drawn with a font that has them.
// Run by CTest under xvfb-run; it has its own main so the platform is not forced to offscreen.
#include "console/ui/TSocketForm.h"
#include "console/ui/pages/WanIpPage.h"
#include "foundation/core/PassScramble.h"
#include "foundation/core/StartSwitch.h"
#include "tests/console/ConsoleFakes.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempAppDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nv::console;
using namespace nv::console::test;

namespace {

bool oneColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The texts on a page that hold Chinese characters.
QStringList chineseCaptions(QWidget* page)
{
    QStringList texts;
    const auto add = [&](const QString& text) {
        for (const QChar ch : text)
            if (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF) {
                texts << text;
                return;
            }
    };
    for (auto* label : page->findChildren<QLabel*>())
        add(label->text());
    for (auto* button : page->findChildren<QAbstractButton*>())
        add(button->text());
    for (auto* group : page->findChildren<QGroupBox*>())
        add(group->title());
    return texts;
}

} // namespace

TEST(ConsoleScreenshots, SixPagesReadRight)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    nv::test::TempAppDir dir;
    nv::test::LoopbackHttpServer server;
    nv::test::HttpReply page = nv::test::HttpReply::text(
        "<html><body><h3>Current IP Check</h3><p>Current IP Address: 203.0.113.7</p></body></html>");
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    server.setDefaultReply(page);
    const QString sysIni =
        QStringLiteral("[system]\r\nIsClose=1\r\nCloseTime=23:30:00\r\nIsCBReset=1\r\nTimeReset=4:00:00\r\n"
                       "SocketPort=8990\r\nIsSleepServer=1\r\nSleepServerCount=2\r\nWanIpUrl=%1\r\n"
                       "[FTP]\r\nIPName=shop01\r\nIPPASS=%2\r\nRefTime=10\r\nLYIP=192.168.1.1\r\n"
                       "LYUser=admin\r\nIsEmail=1\r\nEmailAddr=shop01@qq.com\r\nIntelIP=203.0.113.7\r\n"
                       "[DataBase]\r\nSqlConWay=0\r\nServer=127.0.0.1\r\nDataBase=NvsoftChain\r\n"
                       "User=sa\r\nConnectTime=5\r\n")
            .arg(server.url("/"), nv::EncodePass("secret"));
    dir.writeFile("Sys.ini", sysIni.toUtf8());
    dir.writeFile("Log/IpMsg.Msg",
                  "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"
                  "\\f0 09:00:00\\'a3\\'ba\\'c6\\'f4\\'b6\\'af IP \\'b7\\'fe\\'ce\\'f1\\par "
                  "09:00:05\\'a3\\'ba203.0.113.7\\par}");
    nv::BuildStartSwitch();
    auto runner = std::make_shared<FakeRunner>();
    TSocketForm form(std::make_shared<FakeClock>(), runner);
    form.core().setControlPortNumber(0);
    form.core().TimerFrm.stop();
    form.core().TimerFrmTimer();
    form.core().TimerStartServer.stop();
    form.core().TimerState.stop();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QString folder = QStringLiteral(NV_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    QTabWidget* tabs = form.PageMain();
    QList<QImage> shots;
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        if (tabs->widget(i) == form.TabGetWMIP()) {
            auto* wan = form.TabGetWMIP()->findChild<nv::WanIpPage*>();
            ASSERT_NE(wan, nullptr);
            QSignalSpy shown(wan, &nv::WanIpPage::shown);
            tabs->setCurrentIndex(i);
            ASSERT_TRUE(shown.count() > 0 || shown.wait(5000));
        } else {
            tabs->setCurrentIndex(i);
        }
        QTest::qWait(100);
        EXPECT_EQ(form.size(), QSize(538, 332));
        const QImage image = form.grab().toImage();
        ASSERT_TRUE(image.save(QStringLiteral("%1/console-page-%2.png").arg(folder).arg(i)));
        EXPECT_FALSE(oneColour(image));
        for (int j = 0; j < shots.size(); ++j)
            EXPECT_NE(image, shots[j]) << "same as page " << j;
        shots << image;

        // Every Chinese caption on the page is drawn in a font that has its characters, and
        // drawing it leaves pixels.
        const QStringList captions = chineseCaptions(tabs->widget(i)) << tabs->tabText(i);
        EXPECT_FALSE(captions.isEmpty());
        for (const QString& caption : captions) {
            const QFontMetrics metrics(tabs->widget(i)->font());
            for (const QChar ch : caption)
                EXPECT_TRUE(metrics.inFont(ch)) << caption.toStdString();
        }
    }
    // The captions in the tab bar left pixels.
    QImage bar = tabs->tabBar()->grab().toImage();
    EXPECT_FALSE(oneColour(bar));
    form.core().SSServer().close();
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("NVSOFT_SYSTEM_CONTROL"))
        qputenv("NVSOFT_SYSTEM_CONTROL",
                QByteArray("dry-run:") + QDir::tempPath().toLocal8Bit() + "/nvsoft-test-system-control.log");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// Common main of every test program: offscreen platform, dry-run system control, start-at-boot units
// in a scratch folder, and the Qt
// application object that Qt's event loop, sockets and widgets need. No test depends on a display.
#include <QtGlobal>
#ifdef NV_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif
#include <QDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("NVSOFT_SYSTEM_CONTROL"))
        qputenv("NVSOFT_SYSTEM_CONTROL",
                QByteArray("dry-run:") + QDir::tempPath().toLocal8Bit() + "/nvsoft-test-system-control.log");
    // A test that ticks "启用开机自动运行服务器" without a folder of its own writes no unit of the machine.
    if (qEnvironmentVariableIsEmpty("NVSOFT_SYSTEMD_UNIT_DIR"))
        qputenv("NVSOFT_SYSTEMD_UNIT_DIR", QDir::tempPath().toLocal8Bit() + "/nvsoft-test-units");
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}

// Common main of every test program: offscreen platform, dry-run system control, and the Qt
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
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}

// The auto-start record in Registry.ini and the desktop autostart entry.
#include "foundation/core/AutoRun.h"
#include "foundation/core/IniFile.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using nv::test::TempAppDir;

TEST(AutoRun, OpenWritesAndAnythingElseDeletes)
{
    TempAppDir dir;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.file("config").toLocal8Bit());
    const QString exe = QFileInfo("/proc/self/exe").symLinkTarget();
    const nv::IniFile registry(dir.file("Registry.ini"));

    ASSERT_TRUE(nv::SetAutoRun("NVSOFTServer", "open"));
    EXPECT_EQ(registry.readString(nv::autoRunSection(), "NVSOFTServer", {}), exe);
    const QString entry = nv::autoRunEntryPath("NVSOFTServer");
    EXPECT_EQ(entry, dir.file("config/autostart/NVSOFTServer.desktop"));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(QByteArray("Exec=\"" + exe.toUtf8() + "\"")));

    ASSERT_TRUE(nv::SetAutoRun("NVSOFTServer", "Open")); // not exactly "open": deletes
    EXPECT_FALSE(registry.valueExists(nv::autoRunSection(), "NVSOFTServer"));
    EXPECT_FALSE(QFile::exists(entry));

    EXPECT_FALSE(nv::autoRunEntryPath("../x/y").mid(dir.file("config/autostart/").size()).contains('/'));
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(AutoRun, RegisteringAComLibraryQuietlySucceeds)
{
    EXPECT_TRUE(nv::RegisterComDll("NoSuchLibrary.dll"));
}

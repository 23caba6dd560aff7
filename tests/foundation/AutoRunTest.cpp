// The auto-start record in Registry.ini, the desktop autostart entry of a desktop session and the
// systemd unit that starts the console at boot on a machine without one (in a scratch unit folder).
#include "foundation/core/AutoRun.h"
#include "foundation/core/IniFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using nv::test::ScopedEnv;
using nv::test::TempAppDir;

TEST(AutoRun, OpenWritesAndAnythingElseDeletes)
{
    TempAppDir dir;
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray("GNOME"));
    const ScopedEnv units("NVSOFT_SYSTEMD_UNIT_DIR", dir.file("units").toLocal8Bit());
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

// Without a desktop session the console is started at boot by a systemd unit, enabled for its
// target; ticked again in a desktop session the desktop entry takes its place, never both.
TEST(AutoRun, WithoutADesktopSessionAnEnabledUnitStartsItAtBoot)
{
    TempAppDir dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.file("config").toLocal8Bit());
    const ScopedEnv units("NVSOFT_SYSTEMD_UNIT_DIR", dir.file("units").toLocal8Bit());
    std::optional<ScopedEnv> noDesktop;
    noDesktop.emplace("XDG_CURRENT_DESKTOP", std::nullopt);
    const QString exe = QFileInfo("/proc/self/exe").symLinkTarget();
    const QString name = dir.path() + exe; // the console's value name: folder and program path
    const QString unitName = nv::autoRunUnitName(name);
    EXPECT_TRUE(unitName.startsWith("nvsoft-") && unitName.endsWith(".service"));
    EXPECT_FALSE(unitName.mid(7).contains(QRegularExpression("[^A-Za-z0-9_.-]"))) << unitName.toStdString();
    const QString unit = dir.file("units/" + unitName);
    const QString target = ::geteuid() == 0 ? "multi-user.target" : "default.target";
    const QString link = dir.file("units/" + target + ".wants/" + unitName);

    ASSERT_TRUE(nv::SetAutoRun(name, "open"));
    QFile file(unit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << unit.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("\nExecStart=\"" + exe + "\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nWorkingDirectory=" + QFileInfo(exe).absolutePath() + "\n"));
    EXPECT_TRUE(text.contains("\nWantedBy=" + target + "\n")) << text.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), unit);
    EXPECT_FALSE(QFile::exists(nv::autoRunEntryPath(name)));

    noDesktop.reset();
    const ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray("GNOME"));
    ASSERT_TRUE(nv::SetAutoRun(name, "open"));
    EXPECT_TRUE(QFile::exists(nv::autoRunEntryPath(name)));
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    ASSERT_TRUE(nv::SetAutoRun(name, "open") && nv::SetAutoRun(name, "delete"));
    EXPECT_FALSE(QFile::exists(nv::autoRunEntryPath(name)));
    EXPECT_FALSE(QFile::exists(unit));
}

TEST(AutoRun, RegisteringAComLibraryQuietlySucceeds)
{
    EXPECT_TRUE(nv::RegisterComDll("NoSuchLibrary.dll"));
}

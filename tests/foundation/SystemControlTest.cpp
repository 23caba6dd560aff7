// Shutdown and log-off requests reach only the dry-run file in tests.
#include "foundation/core/SystemControl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using nv::test::ScopedEnv;
using nv::test::TempAppDir;

TEST(SystemControl, CodesMapToRequestsInTheDryRunFile)
{
    TempAppDir dir;
    ScopedEnv env("NVSOFT_SYSTEM_CONTROL", "dry-run:" + dir.file("requests.log").toLocal8Bit());
    for (int code : {0, 1, 2, 3, 4, 5, 6, -1})
        nv::ExitWindowsBy(code);
    EXPECT_EQ(dir.readFile("requests.log"), QByteArray("logoff-force\nlogoff\npoweroff\nreboot\nlogoff\n"));
}

TEST(SystemControl, UnknownSettingDropsRequests)
{
    TempAppDir dir;
    ScopedEnv env("NVSOFT_SYSTEM_CONTROL", "dryrun " + dir.file("requests.log").toLocal8Bit());
    nv::ExitWindowsBy(3); // must neither power off nor write anywhere
    EXPECT_FALSE(QFile::exists(dir.file("requests.log")));
}

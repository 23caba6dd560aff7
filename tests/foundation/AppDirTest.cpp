// The programs' folder: its trailing slash, the test folder it follows, and Windows names found
// ignoring case.
#include "foundation/core/AppDir.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using nv::test::TempAppDir;

TEST(AppDir, HasTrailingSlashAndFollowsTheTestFolder)
{
    TempAppDir dir;
    EXPECT_EQ(nv::AppDir(), dir.path());
    EXPECT_TRUE(nv::AppDir().endsWith('/'));
}

TEST(AppDir, WindowsNamesFindFilesIgnoringCase)
{
    TempAppDir dir;
    dir.writeFile("log/oper_log.txt", "x");
    dir.writeFile("sys.ini", "");
    EXPECT_EQ(nv::appFile("Sys.ini"), dir.file("sys.ini"));
    EXPECT_EQ(nv::appFile("Log\\Oper_Log.txt"), dir.file("log/oper_log.txt"));
    // A missing file keeps the spelling it was asked for, under the folder that exists.
    EXPECT_EQ(nv::appFile("LOG\\New.txt"), dir.file("log/New.txt"));
    EXPECT_EQ(nv::appFile("Missing\\a.txt"), dir.file("Missing/a.txt"));
}

// The login-user list: read from the file when present, kept when the file goes away.
#include "dataserver/LoginUserList.h"

#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using nv::dataserver::LoginUserList;

TEST(LoginUserList, SplitsAtEveryKindOfLineBreak)
{
    EXPECT_EQ(LoginUserList::splitLines("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(LoginUserList::splitLines("a\n\nb\n"), QStringList({"a", "", "b"}));
    EXPECT_EQ(LoginUserList::splitLines(""), QStringList());
}

TEST(LoginUserList, KeepsTheLastListWhenTheFileIsGone)
{
    nv::test::TempAppDir dir;
    QStringList lines;
    LoginUserList list(lines);
    const QString file = dir.file("LoginUserList.Bin");
    EXPECT_EQ(list.loginUserInfo(file), QString());
    dir.writeFile("LoginUserList.Bin", QByteArray("张三\nli"));
    const QString expected = QStringLiteral("张三\r\nli\r\n");
    EXPECT_EQ(list.loginUserInfo(file), expected);
    QFile::remove(file);
    EXPECT_EQ(list.loginUserInfo(file), expected);
}

TEST(LoginUserList, UnreadableFileFailsAndKeepsTheList)
{
    nv::test::TempAppDir dir;
    QStringList lines;
    LoginUserList list(lines);
    dir.writeFile("LoginUserList.Bin", "one");
    const QString file = dir.file("LoginUserList.Bin");
    ASSERT_EQ(list.loginUserInfo(file), "one\r\n");
    QFile::remove(file);
    QDir().mkpath(file); // a folder of that name exists but cannot be read as a file
    EXPECT_THROW(list.loginUserInfo(file), std::runtime_error);
    QDir(file).removeRecursively();
    EXPECT_EQ(list.loginUserInfo(file), "one\r\n");
}

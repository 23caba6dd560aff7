// The login-user list: read from the file when present, kept when the file goes away.
#include "dataserver/LoginUserList.h"

#include "foundation/core/AnsiText.h"
#include "tests/support/AmbiguousWords.h"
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
    dir.writeFile("LoginUserList.Bin", nv::EncodeAnsi(QStringLiteral("张三\nli")));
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

// The file is written by a tool in the programs' code page: every line is GB18030, even the ones whose
// bytes also read as UTF-8.
TEST(LoginUserList, ReadsTheFileAsTheCodePageEvenWhenItsBytesAreValidUtf8)
{
    nv::test::TempAppDir dir;
    QStringList lines;
    LoginUserList list(lines);
    const QStringList words = nv::test::AmbiguousChineseWords(3);
    ASSERT_EQ(words.size(), 3);
    const QString text = words.join(QStringLiteral("\r\n"));
    const QByteArray bytes = nv::EncodeAnsi(text);
    ASSERT_TRUE(nv::isValidUtf8(bytes)) << "the words must be ones a UTF-8 guess would misread";
    dir.writeFile("LoginUserList.Bin", bytes);
    EXPECT_EQ(list.loginUserInfo(dir.file("LoginUserList.Bin")), text + QStringLiteral("\r\n"));
}

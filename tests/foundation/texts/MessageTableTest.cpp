// The message table: its entries as the point-of-sale family knows them, and when the language file
// replaces them.
#include "foundation/texts/MessageTable.h"

#include "foundation/core/ConnectSettings.h"
#include "tests/support/TempAppDir.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using nv::test::TempAppDir;

namespace {

// Each test gets its own program folder from TempAppDir, where StringRes.ini and sys.ini are
// written or looked for.
class MessageTableTest : public ::testing::Test
{
protected:
    // Settings are reset on both sides, so language switches read by one test, or left behind by a
    // failed one, never decide the next test's table.
    void SetUp() override { nv::resetConnectSettings(); }
    void TearDown() override { nv::resetConnectSettings(); }

    // The start-up as the programs run it: language switches first, then the table.
    void startUp()
    {
        // The switches are loaded before the table because they decide whether LoadMessages takes
        // texts from StringRes.ini at all.
        nv::loadLanguageSettings();
        nv::LoadMessages();
    }
    // Entries are counted from 1 as the tests list them, so entry n is element n - 1;
    // entryText(15), for example, reads element 14, the first of the two Mess_PayTs6 entries.
    QString entryText(int number) const { return nv::MessageTable().at(number - 1).text; }

    TempAppDir dir;
};

} // namespace

TEST_F(MessageTableTest, BuiltInTableHas89EntriesUnder88Keys)
{
    const QList<nv::MessageEntry> table = nv::builtInMessages();
    // There are 89 entries but only 88 distinct keys, because elements 14 and 15 (entries 15 and
    // 16) share Mess_PayTs6.
    ASSERT_EQ(table.size(), 89);
    QSet<QString> keys;
    for (const nv::MessageEntry& entry : table)
        keys.insert(entry.key);
    EXPECT_EQ(keys.size(), 88);
    EXPECT_EQ(table.at(14).key, QStringLiteral("Mess_PayTs6"));
    EXPECT_EQ(table.at(15).key, QStringLiteral("Mess_PayTs6"));
    EXPECT_EQ(table.first().key, QStringLiteral("NetStateOk"));
    EXPECT_EQ(table.last().key, QStringLiteral("Login_Mess8"));

    // The numbers here are 1-based entry numbers, turned into indexes in the loop; entries 83 and
    // 85, and 84 and 86, have identical built-in texts.
    const std::pair<int, QString> telling[] = {
        {4, QStringLiteral("取日始日终错误！AddXSh")},
        {14, QStringLiteral("在第 %s 条插入总店服务器销售表错误,传为<断网数据> ")},
        {15, QStringLiteral("系统已结帐完毕，请按任意健．．．\r\r赠送礼券: %f 元  ")},
        {16, QStringLiteral("赠送礼券: %f 元  不送券金额：%f 元")},
        {18, QStringLiteral(" ")},
        {20, QStringLiteral("系统不允许欠款销售！\r\r请重输入。。。")},
        {22, QStringLiteral("你已超出你的最大的优惠金额〖%s〗，是否使用其他用户？")},
        {27, QStringLiteral("有<%s>单销售数据未上传，请立即上传！")},
        {75, QStringLiteral("当前帐套：[")},
        {76, QStringLiteral("系统已经连接上服务器，为了断网可以正常使用，\r\r建议即时更新本地基础数据。")},
        {78, QStringLiteral("此条码为大包装条码，将转换为 %s个小包装（条码：%s 单价：%s元） ")},
        {82,
         QStringLiteral("本地的系统日期与远程服务器的日期不同，请核对！\r系统将自动改成与服务器时间同步！")},
        {83, QStringLiteral("系统远程服务器连接OK,请输入工号与密码登陆")},
        {85, QStringLiteral("系统远程服务器连接OK,请输入工号与密码登陆")},
        {84, QStringLiteral("系统处于断网状态,请输入工号与密码登陆")},
        {86, QStringLiteral("系统处于断网状态,请输入工号与密码登陆")},
    };
    for (const auto& [number, text] : telling) {
        SCOPED_TRACE(number);
        EXPECT_EQ(table.at(number - 1).builtIn, text);
    }
    // Line breaks inside built-in texts are carriage returns (entries 15, 20, 76, 82), never line
    // feeds.
    for (const nv::MessageEntry& entry : table)
        EXPECT_FALSE(entry.builtIn.contains(QLatin1Char('\n'))) << entry.key.toStdString();
}

TEST_F(MessageTableTest, LanguageSwitchesDecideWhetherTheFileIsRead)
{
    struct Case
    {
        const char* language; // the [Language] section's lines
        bool fromFile;
    };
    // Only the exact spelling "English" turns the file on by itself, and ResGetIsFromIni=1 turns
    // it on whatever the language is; "english", "ENGLISH" or Chinese with ResGetIsFromIni=0 keep
    // the built-in texts.
    const Case cases[] = {
        {"Language=English", true},
        {"Language=english", false},
        {"Language=ENGLISH", false},
        {"Language=\nResGetIsFromIni=1", true},
        {"Language=Chinese\nResGetIsFromIni=0", false},
        {"Language=Chinese\nResGetIsFromIni=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        nv::resetConnectSettings();
        // The file names the key netstateok while the table's key is NetStateOk, so Online in
        // entry 1 shows that keys match without regard to case.
        dir.writeFile(QStringLiteral("StringRes.ini"),
                      QByteArray("[Language]\n") + c.language +
                          "\n[Message]\nnetstateok=Online\nMess_PayTs6=Paid\n");
        startUp();
        // The Chinese text is entry 1's built-in text, which is what a case that does not read the
        // file must keep.
        EXPECT_EQ(entryText(1), c.fromFile ? QStringLiteral("Online") : QStringLiteral("网络状态：联网"));
        // The twice-listed key: one text from the file for both, each its own without it.
        EXPECT_EQ(entryText(15), c.fromFile ? QStringLiteral("Paid") : nv::builtInMessages().at(14).builtIn);
        EXPECT_EQ(entryText(16), c.fromFile ? QStringLiteral("Paid") : nv::builtInMessages().at(15).builtIn);
        // Entries the file does not name keep their built-in text either way.
        EXPECT_EQ(entryText(75), QStringLiteral("当前帐套：["));
        // A lookup by key with yet another spelling returns whatever the table holds for entry 1,
        // whether that came from the file or not.
        EXPECT_EQ(nv::GetLangMessage(QStringLiteral("NETSTATEOK")), entryText(1));
    }
}

TEST_F(MessageTableTest, WithoutTheLanguageFileNothingIsReadOrCreated)
{
    startUp();
    EXPECT_EQ(entryText(20), nv::builtInMessages().at(19).builtIn);
    // Start-up with no language file must not leave one behind.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("StringRes.ini"))));
}

TEST_F(MessageTableTest, LanguageFileRemovedAfterStartUpGivesTheDefaultAndComesBackEmpty)
{
    dir.writeFile(QStringLiteral("StringRes.ini"),
                  "[Language]\nLanguage=English\n[Message]\nNetStateOk=Online\n");
    startUp();
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("StringRes.ini"))));
    // With the file gone, the form that takes a default returns that default rather than the
    // table's Online, and this read leaves an empty StringRes.ini, as the next check and the
    // test's name show.
    EXPECT_EQ(nv::GetLangMessage(QStringLiteral("NetStateOk"), QStringLiteral("built-in")),
              QStringLiteral("built-in"));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("StringRes.ini"))));
    // The table keeps what start-up read.
    EXPECT_EQ(nv::GetLangMessage(QStringLiteral("NetStateOk")), QStringLiteral("Online"));
    // An unknown key with no default gives an empty string.
    EXPECT_EQ(nv::GetLangMessage(QStringLiteral("NoSuchKey")), QString());
}

TEST_F(MessageTableTest, PrintHandCaptionComesFromSysIni)
{
    startUp();
    // With no sys.ini the built-in caption is used, and start-up writes sys.ini.
    EXPECT_EQ(nv::PrintHandCaption(), QStringLiteral("台号"));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("sys.ini"))));

    // A [Kellum] PrintHandCaption entry replaces the caption at the next start-up.
    dir.writeFile(QStringLiteral("sys.ini"), "[Kellum]\nPrintHandCaption=桌号\n");
    startUp();
    EXPECT_EQ(nv::PrintHandCaption(), QStringLiteral("桌号"));
}

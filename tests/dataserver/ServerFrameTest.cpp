// Start-up steps without a window: command-line mode, title, panel caption with the database state,
// the tray flag, and the pooler's transport values at the end.
#include "dataserver/ServerFrame.h"
#include "comserver/IniRegistryStore.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/StartSwitch.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::dataserver;

// Each case sets the process command line, lets applyCommandLineMode fill UserRec from it, then
// checks the title built from the result; switches are taken with '/', '-' or '\\' in front and in
// either case, while "/POSX" and "/QQ" match no switch and leave the server kind.
TEST(ServerFrame, CommandLineModeAndTitle)
{
    const struct
    {
        std::vector<const char*> argv;
        const char* userKind;
        bool query;
        QString title;
    } cases[] = {
        {{"x"}, "Server", false, QStringLiteral("连锁软件数据交换服务器")},
        {{"x", "/q"}, "Server", true, QStringLiteral("连锁软件数据交换服务器--查询版")},
        {{"x", "-POS", "\\Q"}, "Pos", true, QStringLiteral("连锁软件数据交换服务器")},
        {{"x", "/pos"}, "Pos", false, QStringLiteral("连锁软件数据交换服务器")},
        {{"x", "/POSX", "/QQ"}, "Server", false, QStringLiteral("连锁软件数据交换服务器")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        setCommandLine(int(argv.size()), argv.data());
        ServerFrame::applyCommandLineMode();
        EXPECT_EQ(UserRec.UserKind, c.userKind) << c.argv.back();
        EXPECT_EQ(UserRec.IsQueryEdition, c.query) << c.argv.back();
        // A store build with the query switch still gets the plain title: the "--查询版" suffix
        // appears only for the server kind, as the "-POS \\Q" case shows.
        EXPECT_EQ(ServerFrame::applicationTitle(dataServerBuild(), UserRec.UserKind == "Pos",
                                                UserRec.IsQueryEdition),
                  c.title)
            << c.argv.back();
    }
    // Puts back a command line with no switches, so later tests do not start from this test's last
    // case.
    char* none[] = {const_cast<char*>("x")};
    setCommandLine(1, none);
}

TEST(ServerFrame, PanelCaptionShowsTheDatabaseStateInStoreAndBackOfficeBuilds)
{
    // Only the store and back-office builds add the database state in brackets; the data build
    // gives the caption unchanged.
    EXPECT_EQ(ServerFrame::panelCaption(dataServerBuild(), "C", false), "C");
    EXPECT_EQ(ServerFrame::panelCaption(posServerBuild(), "C", false), QStringLiteral("C[停止]"));
    EXPECT_EQ(ServerFrame::panelCaption(misServerBuild(), "C", true), QStringLiteral("C[运行]"));
}

TEST(ServerFrame, TrayFlagAndPosIconComeFromTheProgramsFolder)
{
    test::TempAppDir dir;
    EXPECT_FALSE(ServerFrame::TrayOn());
    EXPECT_TRUE(ServerFrame::posIconFile().isEmpty());
    // [FTP] IsDisServerIco=1 in the folder's Sys.ini turns the tray flag on; the empty folder
    // above leaves it off and gives no icon file.
    dir.writeFile("Sys.ini", "[FTP]\r\nIsDisServerIco=1\r\n");
    EXPECT_TRUE(ServerFrame::TrayOn());
    dir.writeFile("Log/Pos.ico", "icon");
    EXPECT_EQ(ServerFrame::posIconFile(), dir.file("Log/Pos.ico"));
}

TEST(ServerFrame, PoolerTransportsAreRemovedAndTheModulesKept)
{
    test::TempAppDir dir;
    com::IniRegistryStore registry(dir.file("Registry.ini"));
    const ServerBuild& b = misServerBuild();
    // Both classes get the same two values, so the checks below can show that only the pooler's
    // are removed and the module's stay.
    for (const QString& clsid : {b.poolerClsid, b.moduleClsid}) {
        registry.setValue("CLSID\\" + clsid, "Sockets", "1");
        registry.setValue("CLSID\\" + clsid, "Web", "1");
    }
    ServerFrame::removePoolerTransports(b, registry);
    EXPECT_FALSE(registry.valueExists("CLSID\\" + b.poolerClsid, "Sockets"));
    EXPECT_FALSE(registry.valueExists("CLSID\\" + b.poolerClsid, "Web"));
    EXPECT_EQ(registry.value("CLSID\\" + b.moduleClsid, "Sockets"), "1");
}

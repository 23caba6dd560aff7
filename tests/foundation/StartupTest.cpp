// The ordered start-up call.
#include "foundation/core/Startup.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/StartSwitch.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using nv::test::TempAppDir;

// Each hook records what it sees when called. The switch is built before brandIdentity runs, but
// the Server value is still empty then; "db" from Sys.ini is loaded before internetClients, and
// the language from StringRes.ini before texts.
TEST(Startup, RunsEveryStepInOrder)
{
    TempAppDir dir;
    // Resetting ConnectRec before and after keeps other tests' settings out of this run.
    nv::resetConnectSettings();
    dir.writeFile("Sys.ini", "[DataBase]\r\nServer=db\r\n");
    dir.writeFile("StringRes.ini", "[Language]\r\nLanguage=English\r\n");
    QStringList steps;
    nv::StartupHooks hooks;
    hooks.brandIdentity = [&] {
        // The folder and the switch are ready; the settings are not loaded yet.
        steps << "brand:" + QString::number(!nv::StartSwitch().isEmpty()) + nv::ConnectRec.Server;
    };
    hooks.internetClients = [&] { steps << "internet:" + nv::ConnectRec.Server; };
    hooks.texts = [&] { steps << "texts:" + nv::LanguageName; };
    std::string program = "prog", arg = "/X";
    char* argv[] = {program.data(), arg.data()};
    nv::startFoundation(2, argv, hooks);
    EXPECT_EQ(steps, QStringList({"brand:1", "internet:db", "texts:English"}));
    EXPECT_EQ(nv::AppDir(), dir.path());
    EXPECT_TRUE(nv::HasSwitch("x"));
    EXPECT_FALSE(nv::ComputerName.isEmpty());
    // Neither written file sets these words, yet start-up fills them in.
    EXPECT_EQ(nv::ConnectRec.CompanyWord, "Nvsoft");
    EXPECT_EQ(nv::ConnectRec.ProductWord, "Tesselv8");
    // The report temp file lies in the Log subfolder of the app folder.
    EXPECT_EQ(nv::ReportTmpFile, dir.file("Log/tmp.fr3"));
    nv::resetConnectSettings();
}

#include "socketserver/RelaySettings.h"

#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using nv::relay::RelaySettings;

TEST(RelaySettings, DefaultsThenSysIniThenCommandLine)
{
    nv::test::TempAppDir dir;
    const QString ini =
        dir.writeFile("Sys.ini", "[NvSocket]\nPort=9000\nHandshakeMs=500\nAddress=127.0.0.1\n");
    const RelaySettings defaults = RelaySettings::load(dir.file("missing.ini"), {"NvSocket"});
    EXPECT_EQ(defaults.port, 899);
    EXPECT_EQ(defaults.address, "0.0.0.0");

    const RelaySettings fromIni = RelaySettings::load(ini, {"NvSocket"});
    EXPECT_EQ(fromIni.port, 9000);
    EXPECT_EQ(fromIni.handshakeMs, 500);
    EXPECT_EQ(fromIni.address, "127.0.0.1");

    const RelaySettings fromArgs = RelaySettings::load(ini, {"NvSocket", "--port", "0", "--frame-ms=250"});
    EXPECT_EQ(fromArgs.port, 0);
    EXPECT_EQ(fromArgs.frameMs, 250);
    EXPECT_EQ(fromArgs.handshakeMs, 500);
}

TEST(RelaySettings, BadValuesAreRefusedByName)
{
    nv::test::TempAppDir dir;
    const QString ini = dir.writeFile("Sys.ini", "[NvSocket]\nPort=70000\n");
    struct Case
    {
        QString file;
        QStringList args;
        const char* named;
    } cases[] = {
        {ini, {"NvSocket"}, "Port"},
        {dir.file("none.ini"), {"NvSocket", "--port", "x"}, "--port"},
        {dir.file("none.ini"), {"NvSocket", "--bogus", "1"}, "--bogus"},
        {dir.file("none.ini"), {"NvSocket", "--port"}, "--port"},
        {dir.file("none.ini"), {"NvSocket", "--max-connections", "0"}, "--max-connections"},
    };
    for (const Case& c : cases) {
        try {
            RelaySettings::load(c.file, c.args);
            ADD_FAILURE() << "accepted " << c.args.join(' ').toStdString();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

TEST(RelaySettings, AnUnknownOptionIsCalledUnknownWithOrWithoutAValue)
{
    nv::test::TempAppDir dir;
    struct Case
    {
        const char* name;
        QStringList args;
        std::string says;
    } cases[] = {
        {"unknown, last", {"NvSocket", "--bogus"}, "unknown option --bogus"},
        {"unknown, with a value", {"NvSocket", "--bogus", "1"}, "unknown option --bogus"},
        {"unknown with =", {"NvSocket", "--bogus=1"}, "unknown option --bogus"},
        {"known, last", {"NvSocket", "--port"}, "option --port needs a value"},
        {"address, last", {"NvSocket", "--address"}, "option --address needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RelaySettings::load(dir.file("none.ini"), c.args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.says);
        }
    }
}

// The relay's settings: defaults, then Sys.ini, then the command line; bad values refused by name.
#include "socketserver/RelaySettings.h"

#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <functional>

using nv::relay::RelaySettings;

// Three loads from the same folder show each layer in turn: a file that does not exist, then
// Sys.ini alone, then Sys.ini with options on top.
TEST(RelaySettings, DefaultsThenSysIniThenCommandLine)
{
    nv::test::TempAppDir dir;
    const QString ini =
        dir.writeFile("Sys.ini", "[NvSocket]\nPort=9000\nHandshakeMs=500\nAddress=127.0.0.1\n");
    // A file that does not exist is no error: every setting keeps its default, such as port 899
    // and address 0.0.0.0.
    const RelaySettings defaults = RelaySettings::load(dir.file("missing.ini"), {"NvSocket"});
    EXPECT_EQ(defaults.port, 899);
    EXPECT_EQ(defaults.address, "0.0.0.0");

    const RelaySettings fromIni = RelaySettings::load(ini, {"NvSocket"});
    EXPECT_EQ(fromIni.port, 9000);
    EXPECT_EQ(fromIni.handshakeMs, 500);
    EXPECT_EQ(fromIni.address, "127.0.0.1");

    // Options override only what they name: --port 0 (two arguments) and --frame-ms=250 (one)
    // replace their values, while handshakeMs keeps Sys.ini's 500.
    const RelaySettings fromArgs = RelaySettings::load(ini, {"NvSocket", "--port", "0", "--frame-ms=250"});
    EXPECT_EQ(fromArgs.port, 0);
    EXPECT_EQ(fromArgs.frameMs, 250);
    EXPECT_EQ(fromArgs.handshakeMs, 500);
}

TEST(RelaySettings, BadValuesAreRefusedByName)
{
    nv::test::TempAppDir dir;
    // 70000 is above 65535, the largest TCP port, so loading this file must fail and the error
    // must name the key Port.
    const QString ini = dir.writeFile("Sys.ini", "[NvSocket]\nPort=70000\n");
    // Each case must throw std::invalid_argument naming the culprit: a number that does not parse,
    // an unknown option, an option with nothing after it, and a cap of zero connections.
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
        SCOPED_TRACE(c.named);
        try {
            RelaySettings::load(c.file, c.args);
            // Reaching this line means load returned without throwing, so the case failed; the
            // joined arguments show which one.
            ADD_FAILURE() << "accepted " << c.args.join(' ').toStdString();
        } catch (const std::invalid_argument& e) {
            // Only the presence of the name is checked here; the exact wording is checked in
            // AnUnknownOptionIsCalledUnknownWithOrWithoutAValue.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

// Every setting is read from its Sys.ini key and from its option, each at a value other than its
// default, and the option wins over the key.
TEST(RelaySettings, EveryKeyAndOptionIsRead)
{
    using Field = std::function<qint64(const RelaySettings&)>;
    struct Case
    {
        const char* key;
        const char* option;
        const char* iniValue;
        const char* optionValue;
        // Each setting is read out as qint64, so fields of different types (the bool handOff gives
        // 0 or 1) compare with the parsed text.
        Field field;
    } cases[] = {
        {"Port", "--port", "9001", "9002", [](const RelaySettings& s) { return qint64(s.port); }},
        {"MaxFrameBytes", "--max-frame-bytes", "4096", "5000",
         [](const RelaySettings& s) { return qint64(s.maxFrameBytes); }},
        {"MaxUnfinishedBytes", "--max-unfinished-bytes", "16777216", "33554432",
         [](const RelaySettings& s) { return s.maxUnfinishedBytes; }},
        {"MaxConnections", "--max-connections", "7", "8",
         [](const RelaySettings& s) { return qint64(s.maxConnections); }},
        {"MaxNewPerAddress", "--max-new-per-address", "3", "0",
         [](const RelaySettings& s) { return qint64(s.maxNewPerAddress); }},
        {"HandshakeMs", "--handshake-ms", "1234", "2345",
         [](const RelaySettings& s) { return qint64(s.handshakeMs); }},
        {"FrameMs", "--frame-ms", "3456", "4567", [](const RelaySettings& s) { return qint64(s.frameMs); }},
        {"ConnectMs", "--connect-ms", "5678", "6789",
         [](const RelaySettings& s) { return qint64(s.connectMs); }},
        {"HandOff", "--hand-off", "0", "1", [](const RelaySettings& s) { return qint64(s.handOff); }},
    };
    nv::test::TempAppDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Sys.ini is rewritten for each case with CRLF line ends and only that one key, so each
        // key is read on its own.
        const QString ini = dir.writeFile(
            "Sys.ini", QStringLiteral("[NvSocket]\r\n%1=%2\r\n").arg(c.key, c.iniValue).toUtf8());
        // Expected values come from the same text, for example "16777216" gives 16777216 through
        // toLongLong.
        EXPECT_EQ(c.field(RelaySettings::load(ini, {"NvSocket"})), QByteArray(c.iniValue).toLongLong());
        // Both option forms are tried, the value as a separate argument and joined by "=", and
        // each must win over the key.
        EXPECT_EQ(c.field(RelaySettings::load(ini, {"NvSocket", c.option, c.optionValue})),
                  QByteArray(c.optionValue).toLongLong());
        EXPECT_EQ(c.field(RelaySettings::load(
                      ini, {"NvSocket", QStringLiteral("%1=%2").arg(c.option, c.optionValue)})),
                  QByteArray(c.optionValue).toLongLong());
    }
    // Address is a string, so it is checked apart from the numeric table, first from the key and
    // then from the option.
    const QString ini = dir.writeFile("Sys.ini", "[NvSocket]\r\nAddress=127.0.0.2\r\n");
    EXPECT_EQ(RelaySettings::load(ini, {"NvSocket"}).address, "127.0.0.2");
    EXPECT_EQ(RelaySettings::load(ini, {"NvSocket", "--address", "127.0.0.3"}).address, "127.0.0.3");
}

TEST(RelaySettings, AnUnknownOptionIsCalledUnknownWithOrWithoutAValue)
{
    nv::test::TempAppDir dir;
    struct Case
    {
        const char* name;
        QStringList args;
        // The whole message, compared exactly, not just the option's name.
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
            // An unknown option is called unknown even when it stands last or carries =1, and the
            // "=1" stays out of the message; only a known option at the end is told it needs a
            // value.
            EXPECT_EQ(std::string(e.what()), c.says);
        }
    }
}

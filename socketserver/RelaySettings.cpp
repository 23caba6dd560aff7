// NvSocket's settings; see RelaySettings.h.
#include "socketserver/RelaySettings.h"

#include "foundation/core/IniFile.h"
#include "foundation/core/PortSetting.h"
#include "foundation/core/SettingsError.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace nv::relay {

namespace {

// Parses the text as one whole decimal number and checks it against an inclusive range. On failure
// it throws std::invalid_argument naming the setting, the text as given (spaces kept) and the
// range. For example, name "--port" with text " 70000 " trims to 70000, which is above 65535, so
// it throws "--port: " 70000 " is not a number from 0 to 65535".
qint64 number(const QString& name, const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    // toLongLong clears ok on empty text, on text with other characters and on values beyond
    // qint64, so these fail the same way as an out-of-range number.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < min || value > max)
        throw std::invalid_argument(QStringLiteral("%1: \"%2\" is not a number from %3 to %4")
                                        .arg(name, text)
                                        .arg(min)
                                        .arg(max)
                                        .toStdString());
    return value;
}

} // namespace

// The result is built in three layers: the struct's defaults, then each non-empty key of the ini
// section, then the command-line options in their order. A later value for a setting replaces an
// earlier one. Each table row ties a Sys.ini key and an option name to one range and setter, so
// both sources are checked alike.
RelaySettings RelaySettings::load(const QString& sysIniPath, const QStringList& arguments)
{
    RelaySettings s;
    struct Option
    {
        const char* key;    // Sys.ini key
        const char* option; // command-line option
        qint64 min;
        qint64 max;
        // The setter narrows the checked value to the field's type; each range fits its field,
        // e.g. Port's 0..65535 fits std::uint16_t and MaxFrameBytes' 1 GiB fits std::uint32_t.
        std::function<void(qint64)> set;
    };
    // The setters capture s by reference, so the table is usable only within this call.
    const Option options[] = {
        {"Port", "--port", 0, 65535, [&](qint64 v) { s.port = static_cast<std::uint16_t>(v); }},
        {"MaxFrameBytes", "--max-frame-bytes", 16, 1024LL * 1024 * 1024,
         [&](qint64 v) { s.maxFrameBytes = static_cast<std::uint32_t>(v); }},
        {"MaxUnfinishedBytes", "--max-unfinished-bytes", 1024 * 1024, 1024LL * 1024 * 1024 * 1024,
         [&](qint64 v) { s.maxUnfinishedBytes = v; }},
        {"MaxConnections", "--max-connections", 1, 100000,
         [&](qint64 v) { s.maxConnections = static_cast<int>(v); }},
        {"MaxNewPerAddress", "--max-new-per-address", 0, 100000,
         [&](qint64 v) { s.maxNewPerAddress = static_cast<int>(v); }},
        {"HandshakeMs", "--handshake-ms", 1, 3600000, [&](qint64 v) { s.handshakeMs = static_cast<int>(v); }},
        {"FrameMs", "--frame-ms", 1, 3600000, [&](qint64 v) { s.frameMs = static_cast<int>(v); }},
        {"ConnectMs", "--connect-ms", 1, 600000, [&](qint64 v) { s.connectMs = static_cast<int>(v); }},
        {"HandOff", "--hand-off", 0, 1, [&](qint64 v) { s.handOff = v != 0; }},
    };
    const IniFile ini(sysIniPath);
    const QString section = QStringLiteral("NvSocket");
    for (const Option& o : options) {
        // A missing key and an empty value both read as empty and leave the field at its default.
        const QString text = ini.readString(section, QLatin1String(o.key), QString());
        // The port by the rule every program holds it to (PortSetting.h); 0, the system's choice, is
        // for the command line only: nobody could find a relay that listens where the system chose.
        if (qstrcmp(o.key, "Port") == 0 && !text.trimmed().isEmpty()) {
            const std::optional<quint16> port = parsePort(text);
            if (!port)
                throw std::invalid_argument(
                    SettingsError(ini.fileName(), section, QLatin1String(o.key), text, portRuleText())
                        .what());
            s.port = *port;
            // Port skips the numeric path, so a Sys.ini port is judged by parsePort alone and not
            // by the table's 0..65535.
            continue;
        }
        // Text of spaces only is not empty here, so it reaches number() and is rejected there
        // after trimming. This holds for Port too, whose branch above lets blank text through.
        if (!text.isEmpty())
            o.set(number(QStringLiteral("Sys.ini [NvSocket] %1").arg(QLatin1String(o.key)), text, o.min,
                         o.max));
    }
    // Address has no table row, so it is read on its own and taken as written; an empty value
    // keeps the default.
    const QString address = ini.readString(section, QStringLiteral("Address"), QString());
    if (!address.isEmpty())
        s.address = address;

    // Index 0 is the program path. Each option is either "--name=value" or "--name" followed by
    // its value as the next argument.
    for (int i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        const int eq = name.indexOf(QLatin1Char('='));
        // eq must be above 0, so an argument such as "=5" is not split: the whole of it is the
        // name, and it is reported as unknown. "--port=" gives an empty value, which number()
        // rejects.
        if (eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        // An unknown name is reported as such, even as the last argument without a value.
        const auto option = std::find_if(std::begin(options), std::end(options),
                                         [&](const Option& o) { return name == QLatin1String(o.option); });
        // The lookup runs before any value is taken, so an unknown name is reported even when no
        // value follows it.
        if (name != QLatin1String("--address") && option == std::end(options))
            throw std::invalid_argument(QStringLiteral("unknown option %1").arg(name).toStdString());
        // The next argument is taken as the value even if it starts with "--". For example,
        // "--port --frame-ms" gives Port the text "--frame-ms", which number() rejects.
        if (eq <= 0) {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(
                    QStringLiteral("option %1 needs a value").arg(name).toStdString());
            value = arguments[++i];
        }
        // Unlike an empty Sys.ini Address, which is ignored, "--address=" sets an empty address.
        if (name == QLatin1String("--address")) {
            s.address = value;
            continue;
        }
        // option is not the end here, since the check above throws for every other unknown name.
        // Errors name the option as typed, not its Sys.ini key.
        option->set(number(name, value, option->min, option->max));
    }
    return s;
}

// The defaults shown come from a default-constructed RelaySettings, so the text follows the
// struct's initializers.
QString RelaySettings::helpText()
{
    const RelaySettings d;
    // Each .arg fills the lowest-numbered placeholder left. So %10, which comes before %6 in the
    // text, takes the tenth value, maxUnfinishedBytes.
    return QStringLiteral(
               "Usage: NvSocket [--option value | --option=value]...\n"
               "\n"
               "The relay through which clients reach the data exchange servers' classes. It runs until\n"
               "it gets SIGTERM or SIGINT. Every option can also be set in Sys.ini, section [NvSocket],\n"
               "under the key in brackets; the command line wins.\n"
               "\n"
               "  --port N                  [Port] the port to listen on (default %1)\n"
               "  --address A               [Address] the address to listen on (default %2)\n"
               "  --max-connections N       [MaxConnections] clients at once (default %3)\n"
               "  --max-new-per-address N   [MaxNewPerAddress] connections of one address in their\n"
               "                            first 10 seconds (default %4; 0: no cap)\n"
               "  --max-frame-bytes N       [MaxFrameBytes] the largest frame relayed (default %5); a\n"
               "                            client's first frame (its Create) is 8 KiB at most\n"
               "  --max-unfinished-bytes N  [MaxUnfinishedBytes] the bytes all clients' large frames\n"
               "                            that are not complete yet may hold, as they arrive; one\n"
               "                            client holds a quarter at most, and when a frame needs\n"
               "                            room the client holding the most is dropped (default %10)\n"
               "  --handshake-ms N          [HandshakeMs] time for the whole handshake: the Create\n"
               "                            request and the server's answer to it (default %6)\n"
               "  --frame-ms N              [FrameMs] time for a frame from its first byte (default %7)\n"
               "  --connect-ms N            [ConnectMs] time to connect to a class's server (default %8)\n"
               "  --hand-off 0|1            [HandOff] 1: hand an admitted client's connection over to\n"
               "                            its class's server, which then serves it directly; 0: relay\n"
               "                            every frame (default %9)\n"
               "  --help                    this text\n")
        .arg(d.port)
        .arg(d.address)
        .arg(d.maxConnections)
        .arg(d.maxNewPerAddress)
        .arg(d.maxFrameBytes)
        .arg(d.handshakeMs)
        .arg(d.frameMs)
        .arg(d.connectMs)
        .arg(d.handOff ? 1 : 0)
        .arg(d.maxUnfinishedBytes);
}

} // namespace nv::relay

// Ending the session or shutting the machine down goes through this small layer, so tests and CI
// never touch the machine: with NVSOFT_SYSTEM_CONTROL=dry-run:FILE every request is appended to FILE
// as one line ("logoff", "logoff-force", "poweroff", "reboot") instead of being carried out.
// Otherwise systemctl (poweroff, reboot) and loginctl (log-off) are run, without a shell; whether the
// system grants the request is up to its own policy and is not examined.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace nv {

class SystemControl
{
public:
    enum class Request
    {
        LogOff,
        LogOffForced,
        PowerOff,
        Reboot
    };

    virtual ~SystemControl() = default;
    virtual void request(Request request) = 0;

    // The line written for a request in dry-run mode.
    static QString requestName(Request request);
    // The layer in use: the one set for testing, else the one NVSOFT_SYSTEM_CONTROL selects, read at
    // every call: unset or "real" carries requests out; "dry-run:FILE" appends them to FILE
    // ("dry-run" alone: to stderr); any other value drops them with a message.
    static std::shared_ptr<SystemControl> current();
    // Replaces the layer (tests); nullptr goes back to the environment's choice.
    static void setForTesting(std::shared_ptr<SystemControl> control);
};

// 1: log off forcing programs to close; 2 and 5: log off; 3: power off; 4: restart; any other code:
// nothing.
void ExitWindowsBy(int code);
// What ExitWindowsBy(code) asks for; none for a code that does nothing.
std::optional<SystemControl::Request> ExitWindowsRequest(int code);

} // namespace nv

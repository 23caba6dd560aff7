// The whole life of the NVSOFTServer program: foundation start-up, the console window and tray, the
// event loop, and the stop of the managed programs at its end. A termination signal or the session's
// end stops the programs and ends the console with 0.
#pragma once

namespace nv::console {

int runConsole(int argc, char** argv);

} // namespace nv::console

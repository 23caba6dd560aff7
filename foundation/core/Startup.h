// The foundation's start-up: one explicit call at the top of every program's main, after the Qt
// application object exists and before any window, timer or server starts. Nothing of it runs from
// static initialisers, so its order is the order written here:
//   1. the programs' folder, the command line and the start switch, then the brand identity word;
//   2. the connection settings and the language switches (throws when the computer's name cannot
//      be read: the program must not start);
//   3. the shared internet clients;
//   4. the message table, then the brand texts.
// Steps 1 (brand word), 3 and 4 belong to libraries above this one; a program passes them in.
#pragma once

#include <functional>

namespace nv {

struct StartupHooks
{
    std::function<void()> brandIdentity;   // end of step 1
    std::function<void()> internetClients; // step 3
    std::function<void()> texts;           // step 4: message table, then brand texts
};

void startFoundation(int argc, char** argv, const StartupHooks& hooks = {});

} // namespace nv

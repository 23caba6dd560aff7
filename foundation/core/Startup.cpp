// The ordered start-up of the foundation; see Startup.h.
#include "foundation/core/Startup.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/StartSwitch.h"

namespace nv {

// Runs the start-up steps in a fixed order: the folder, the command line and the start word come
// before any hook. The brand-identity hook runs before the data-layer settings, and the
// internet-client and text hooks run after. An empty hook is skipped.
void startFoundation(int argc, char** argv, const StartupHooks& hooks)
{
    initAppDir();
    setCommandLine(argc, argv);
    BuildStartSwitch();
    if (hooks.brandIdentity)
        hooks.brandIdentity();
    startDataLayerSettings();
    if (hooks.internetClients)
        hooks.internetClients();
    if (hooks.texts)
        hooks.texts();
}

} // namespace nv

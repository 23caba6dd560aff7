// The tray window rules.
#include "foundation/ui/TrayPattern.h"

namespace nv {

// Showing with the tray in use sends the window straight to the tray.
void TrayPattern::FormShow()
{
    if (TrayOn)
        m_window.minimiseToTray();
    // This is reset on every show, so a close is allowed only after N1Click runs again.
    QuitAllowed = false;
}

bool TrayPattern::FormCloseQuery()
{
    if (QuitAllowed)
        return true;
    if (TrayOn)
        m_window.minimiseToTray();
    return false;
}

void TrayPattern::N1Click()
{
    // Set before closing, because FormCloseQuery returns true only while this flag is set.
    QuitAllowed = true;
    m_window.closeWindow();
}

void TrayPattern::N2Click()
{
    if (TrayOn)
        m_window.restoreFromTray();
}

} // namespace nv

// The behaviour of a server's main window with a tray icon, kept free of widgets so it can be tested
// without a display. The window may really close only after the quit menu item; any other close
// request (close button, system menu, session end) is refused and, with the tray icon in use, sends
// the window back to the tray. Showing the window with the tray icon in use sends it to the tray too,
// so a server with an icon goes to the tray at once.
#pragma once

namespace nv {

class TrayPattern
{
public:
    // What the pattern asks of the window it governs.
    class Window
    {
    public:
        virtual ~Window() = default;
        virtual void minimiseToTray() = 0;
        virtual void restoreFromTray() = 0;
        virtual void closeWindow() = 0;
    };

    explicit TrayPattern(Window& window) : m_window(window) {}

    bool TrayOn = false;
    bool QuitAllowed = false;

    void FormShow();
    // True when the window may close now.
    bool FormCloseQuery();
    // "退出系统"
    void N1Click();
    // "显示主窗口" (also a double click on the icon)
    void N2Click();

private:
    Window& m_window;
};

} // namespace nv

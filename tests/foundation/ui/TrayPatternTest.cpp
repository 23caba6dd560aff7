// The tray window rules, without a display: closing is refused until the quit item, and with the tray
// icon in use every show or close request sends the window to the tray.
#include "foundation/ui/TrayPattern.h"

#include <gtest/gtest.h>

#include <QStringList>

using nv::TrayPattern;

namespace {

// Records in order which of the three window actions the pattern asked for.
struct RecordingWindow : TrayPattern::Window
{
    QStringList calls;
    void minimiseToTray() override { calls << "tray"; }
    void restoreFromTray() override { calls << "restore"; }
    void closeWindow() override { calls << "close"; }
};

} // namespace

TEST(TrayPattern, EventsByTrayFlag)
{
    const struct
    {
        bool trayOn;
        const char* event;
        QStringList calls;
        bool mayClose;
    } cases[] = {
        {true, "show", {"tray"}, false}, {false, "show", {}, false},       {true, "close", {"tray"}, false},
        {false, "close", {}, false},     {true, "N2", {"restore"}, false}, {false, "N2", {}, false},
        {true, "N1", {"close"}, true},   {false, "N1", {"close"}, true},
    };
    for (const auto& c : cases) {
        // A fresh window and pattern for each case, so no earlier quit request carries over.
        RecordingWindow window;
        TrayPattern pattern(window);
        pattern.TrayOn = c.trayOn;
        const QString event = c.event;
        bool mayClose = false;
        if (event == "show")
            pattern.FormShow();
        else if (event == "close")
            mayClose = pattern.FormCloseQuery();
        else if (event == "N1") {
            pattern.N1Click();
            mayClose = pattern.FormCloseQuery();
        } else
            pattern.N2Click();
        EXPECT_EQ(window.calls, c.calls) << c.event << " trayOn=" << c.trayOn;
        EXPECT_EQ(mayClose, c.mayClose) << c.event << " trayOn=" << c.trayOn;
    }
}

TEST(TrayPattern, ShowingAgainWithdrawsAnEarlierQuitRequest)
{
    RecordingWindow window;
    TrayPattern pattern(window);
    // FormShow clears QuitAllowed, so a close request after showing again is refused.
    pattern.QuitAllowed = true;
    pattern.FormShow();
    EXPECT_FALSE(pattern.FormCloseQuery());
}

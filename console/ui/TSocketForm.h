// The console window "连锁软件服务器控制台" and its tray icon. The window is a dialog shown modally from
// the tray menu only ("&P显示设置窗口"); its first page "运行状态" shows the managed programs, the
// other five pages hold the settings. The status bar also shows the check centre's state. The console's
// operations live in ConsoleCore; this class draws them and forwards the buttons. Without a tray (the
// offscreen platform) there is no icon and the console runs on; on a display without a tray the window is
// shown once at start instead, and closing it (Esc, the window manager's close) minimises it, since nothing
// could bring a hidden window back (and the status refresh and the automatic restart work only while it
// shows).
#pragma once

#include "console/ConsoleCore.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QSystemTrayIcon;
class QTabWidget;

namespace nv {
class ConsoleSettingsPages;
}

namespace nv::console {

class TSocketForm : public QDialog, private ConsoleCore::View
{
    Q_OBJECT
public:
    TSocketForm(std::shared_ptr<Clock> clock, std::shared_ptr<ProgramRunner> runner,
                ManagedPrograms programs = ManagedPrograms(), QWidget* parent = nullptr);
    ~TSocketForm() override;

    ConsoleCore& core() { return m_core; }
    SystemPageModel& systemPage() { return m_core.systemPage(); }

    // The page control and its pages, in order: the status page, then the settings pages.
    QTabWidget* PageMain() const { return m_pageMain; }
    QWidget* TabState() const { return m_tabState; }
    QWidget* TabSheet1() const { return m_tabSheet1; }           // "IP服务器设置"
    QWidget* TabDataConnect() const { return m_tabDataConnect; } // "数据库设置"
    QWidget* TabIp() const { return m_tabIp; }                   // "IP消息"
    QWidget* TabGetWMIP() const { return m_tabGetWMIP; }         // "外网IP"
    QWidget* TabSheet2() const { return m_tabSheet2; }           // "系统设置"
    // The widgets of the five settings pages.
    ConsoleSettingsPages& settingsPages() { return *m_settingsPages; }
    // The active page changed: "IP消息" re-reads the log, "外网IP" fetches its page.
    void PageMainChange(int index);

    // The settings pages' loads of the start-up sequence.
    void LoadDataSettings() override;
    void LoadIpSettings() override;

    // Tray set-up; `FromService` hides the quit item (the console cannot be quit from the tray).
    void ApplyTrayMode(bool FromService);
    // Adds the tray icon when a tray exists and it is not shown yet.
    void AddTrayIcon();
    bool trayIconVisible() const;
    // The icon's tip: `caption` cut to 63 bytes of GB18030, on a whole character.
    static QString trayTip(const QString& caption);

    void miPropertiesClick(); // "&P显示设置窗口": the window, modally
    void miCloseClick();      // "&C 退出系统": the console ends
    void UpdateTimerTimer();  // re-adds the icon when the tray comes back
    // The end: icon removed, everything but the relay stopped.
    void FormDestroy();

    QMenu* PopupMenu() const { return m_popupMenu; }
    QAction* miClose() const { return m_miClose; }
    QAction* N1() const { return m_n1; }
    QAction* miProperties() const { return m_miProperties; }
    QTimer UpdateTimer;

    // Esc and the window manager's close: the window hides, or minimises when there is no tray icon.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool windowShowing() const override;
    void statusChanged() override;
    void quit(int code) override;

    void FormCreate();
    QWidget* buildStatusPage();
    void updateClock();

    ConsoleCore m_core;
    QTabWidget* m_pageMain = nullptr;
    QWidget* m_tabState = nullptr;
    QWidget* m_tabSheet1 = nullptr;
    QWidget* m_tabDataConnect = nullptr;
    QWidget* m_tabIp = nullptr;
    QWidget* m_tabGetWMIP = nullptr;
    QWidget* m_tabSheet2 = nullptr;
    ConsoleSettingsPages* m_settingsPages = nullptr;
    QLabel* m_imgTop = nullptr;
    QLabel* m_lblSoftName = nullptr;
    QLabel* m_captionPane = nullptr;
    QLabel* m_clockPane = nullptr;
    QLabel* m_pnlIpState = nullptr;
    QLabel* m_pnlDataChange = nullptr;
    QLabel* m_pnlPosData = nullptr;
    QLabel* m_pnlMisData = nullptr;
    QLabel* m_pnlCheckState = nullptr;
    QLabel* m_rzPanel5 = nullptr;
    QLineEdit* m_edtWanIp = nullptr;
    QLineEdit* m_edtIp = nullptr;
    QMenu* m_popupMenu = nullptr;
    QAction* m_miClose = nullptr;
    QAction* m_n1 = nullptr;
    QAction* m_miProperties = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QTimer m_clockTimer;
    bool m_trayPresent = false;
};

} // namespace nv::console

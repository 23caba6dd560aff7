// The IP server's main form "frmIpServer": the title panel with the brand caption (later the
// attempt counter) and the "?" button that runs a discovery cycle, the log view, the status line
// of the mail exchange, the tray icon with "退出系统" / "显示主窗口", and the three timers. All logic
// lives in IpServerCore; the form shows and relays. Closing the window ends the program.
#pragma once

#include "ipserver/IpServerCore.h"
#include "ipserver/IpTimers.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTextEdit;
class QToolButton;

namespace nv::ip {

class TfrmIpServer : public QWidget, private IpTimers
{
    Q_OBJECT
public:
    explicit TfrmIpServer(IpServerCore::Deps deps, QWidget* parent = nullptr);
    ~TfrmIpServer() override;

    IpServerCore& core() { return m_core; }
    bool trayOn() const { return m_core.trayOn(); }
    bool trayIconVisible() const;
    QString panelCaption() const;
    QString statusText() const;
    QString viewText() const;
    QTimer& discoveryTimer() { return m_tftp; }
    QTimer& emailTimer() { return m_timerEmail; }

    void SpeedButton1Click();
    void N1Click();
    void N2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void startDiscovery(int intervalMs) override;
    void startEmail(int intervalMs) override;

    IpServerCore m_core;
    QLabel* m_panel = nullptr;
    QToolButton* m_speedButton = nullptr;
    QTextEdit* m_richEdit = nullptr;
    QLabel* m_lblMsg = nullptr;
    QMenu* m_popupMenu = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QTimer m_tftp;
    QTimer m_timer1;
    QTimer m_timerEmail;
};

} // namespace nv::ip

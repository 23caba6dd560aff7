// The communication server's status form: a hidden window whose list shows one row per online-user
// registry entry (user, IP address, server or not), sorted by user. It is never shown and has no tray
// icon; its tray rules (TrayPattern with the tray flag off) are there for completeness, so the quit
// item ends the program like every server's. Rows change on the GUI thread: AddOnlineUser and
// RemoveOnlineUser may be called from any thread and queue the change.
#pragma once

#include "foundation/ui/TrayPattern.h"
#include "transserver/OnlineView.h"
#include "transserver/TransServer.h"

#include <QWidget>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTreeWidget;

namespace nv::trans {

class TfrmMainTransRDM : public QWidget, public OnlineView, private TrayPattern::Window
{
    Q_OBJECT
public:
    explicit TfrmMainTransRDM(TransServer& server, QWidget* parent = nullptr);
    ~TfrmMainTransRDM() override;

    void AddOnlineUser(const TOnlineRow& row) override;
    void RemoveOnlineUser(const QByteArray& user) override;

    void N1Click();
    void N2Click();

    TrayPattern& pattern() { return m_pattern; }
    QTreeWidget* ListViewOnline() const { return m_list; }
    QMenu* PopupMenu1() const { return m_menu; }
    bool trayIconVisible() const;
    // The rows as "user|IP|是/否", in the list's order (tests, diagnostics).
    QStringList rows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void minimiseToTray() override;
    void restoreFromTray() override;
    void closeWindow() override;

    TransServer& m_server;
    TrayPattern m_pattern;
    QTreeWidget* m_list = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_n1 = nullptr;
    QAction* m_n2 = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
};

} // namespace nv::trans

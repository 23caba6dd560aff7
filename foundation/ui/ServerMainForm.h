// The main window of a data exchange server: a caption panel above an empty text area, and a tray
// icon with the menu "退出系统" / "显示主窗口". Its rules (when it may close, when it goes to the
// tray) live in TrayPattern; this class only draws and relays. With no tray on the platform (the
// offscreen platform of a headless machine) the icon is simply absent and the server keeps running.
#pragma once

#include "foundation/ui/TrayPattern.h"

#include <QWidget>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTextEdit;

namespace nv {

class ServerMainForm : public QWidget, private TrayPattern::Window
{
    Q_OBJECT
public:
    // `caption` is the window caption; `panelCaption` the panel's (with the state suffix, if any).
    ServerMainForm(const QString& caption, const QString& panelCaption, bool trayOn,
                   QWidget* parent = nullptr);

    TrayPattern& pattern() { return m_pattern; }
    QString panelCaption() const;
    // True when a tray icon is actually shown.
    bool trayIconVisible() const;
    QMenu* trayMenu() const { return m_menu; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void minimiseToTray() override;
    void restoreFromTray() override;
    void closeWindow() override;

    TrayPattern m_pattern;
    QLabel* m_panel = nullptr;
    QTextEdit* m_richEdit = nullptr;
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
};

} // namespace nv

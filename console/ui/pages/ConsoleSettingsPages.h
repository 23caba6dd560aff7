// The five settings pages of the console window, placed on its empty tabs and tied to the console:
// the system page to its system-page settings, "注册及保存" to the IP server's restart, the loads of
// the start-up sequence, and the page change that refreshes "IP消息" and "外网IP".
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace nv {

namespace console {
class SystemPageModel;
}

class DataSettingsPage;
class IpMessagePage;
class IpServerSettingsPage;
class SystemSettingsPage;
class WanIpPage;

class ConsoleSettingsPages : public QObject
{
    Q_OBJECT
public:
    // The console window's tabs that receive the pages.
    struct Tabs
    {
        QWidget* TabSheet1;      // "IP服务器设置"
        QWidget* TabDataConnect; // "数据库设置"
        QWidget* TabIp;          // "IP消息"
        QWidget* TabGetWMIP;     // "外网IP"
        QWidget* TabSheet2;      // "系统设置"
    };

    // `startIpServer` restarts the IP server (the status page's start button).
    ConsoleSettingsPages(const Tabs& tabs, console::SystemPageModel& model, const QString& sysIniPath,
                         std::function<void()> startIpServer, QObject* parent = nullptr);

    void LoadDataSettings();
    // The IP server page, then [system] IsShowClientCaption into the system page.
    void LoadIpSettings();
    // The active page changed to `current`.
    void PageMainChange(QWidget* current);

    SystemSettingsPage* systemPage() const { return m_system; }
    IpServerSettingsPage* ipServerPage() const { return m_ipServer; }
    DataSettingsPage* dataPage() const { return m_data; }
    IpMessagePage* ipMessagePage() const { return m_ipMessage; }
    WanIpPage* wanIpPage() const { return m_wanIp; }

private:
    Tabs m_tabs;
    console::SystemPageModel& m_model;
    QString m_sysIniPath;
    SystemSettingsPage* m_system;
    IpServerSettingsPage* m_ipServer;
    DataSettingsPage* m_data;
    IpMessagePage* m_ipMessage;
    WanIpPage* m_wanIp;
};

} // namespace nv

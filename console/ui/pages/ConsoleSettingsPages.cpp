// The settings pages on the console window; see ConsoleSettingsPages.h.
#include "console/ui/pages/ConsoleSettingsPages.h"

#include "console/SystemPageModel.h"
#include "console/ui/pages/DataSettingsPage.h"
#include "console/ui/pages/IpMessagePage.h"
#include "console/ui/pages/IpServerSettingsPage.h"
#include "console/ui/pages/PageSettings.h"
#include "console/ui/pages/SystemSettingsPage.h"
#include "console/ui/pages/WanIpPage.h"
#include "foundation/core/SettingsFile.h"

#include <QVBoxLayout>

namespace nv {

namespace {

// Gives the tab a vertical layout with no margins that holds the page, so the page fills the tab
// and the layout reparents it to the tab, which then owns it. Returning the page lets each member
// be built in its initializer. The tab must not have a layout yet.
template <typename Page> Page* place(QWidget* tab, Page* page)
{
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

} // namespace

ConsoleSettingsPages::ConsoleSettingsPages(const Tabs& tabs, console::SystemPageModel& model,
                                           const QString& sysIniPath, std::function<void()> startIpServer,
                                           QObject* parent)
    : QObject(parent), m_tabs(tabs), m_model(model), m_sysIniPath(sysIniPath),
      m_system(place(tabs.TabSheet2, new SystemSettingsPage)),
      m_ipServer(place(tabs.TabSheet1, new IpServerSettingsPage(sysIniPath))),
      m_data(place(tabs.TabDataConnect, new DataSettingsPage(sysIniPath))),
      m_ipMessage(place(tabs.TabIp, new IpMessagePage)),
      m_wanIp(place(tabs.TabGetWMIP, new WanIpPage(sysIniPath)))
{
    // Ties the system page to the model it shares with the console.
    m_system->bind(model);
    connect(m_ipServer, &IpServerSettingsPage::ipServerRestartRequested, this,
            [start = std::move(startIpServer)] {
                if (start)
                    start();
            });
}

void ConsoleSettingsPages::LoadDataSettings()
{
    m_data->LoadDataSettings();
}

void ConsoleSettingsPages::LoadIpSettings()
{
    m_ipServer->LoadIpSettings();
    const bool show =
        ReadIniBool(m_sysIniPath, QStringLiteral("system"), QStringLiteral("IsShowClientCaption"), true);
    writeReported(QStringLiteral("[system] IsShowClientCaption"),
                  [&] { m_model.setIsShowClientCaption(show); });
    // The start-up has loaded the port and the delay by now.
    m_system->showLoadedSpins();
}

void ConsoleSettingsPages::PageMainChange(QWidget* current)
{
    // Only the two tabs whose pages refresh on entry are matched; entering any other tab changes
    // nothing.
    if (current == m_tabs.TabIp)
        m_ipMessage->reload();
    else if (current == m_tabs.TabGetWMIP)
        m_wanIp->navigate();
}

} // namespace nv

// The console window, its status page and its tray icon; see TSocketForm.h.
#include "console/ui/TSocketForm.h"

#include "console/ui/pages/ConsoleSettingsPages.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/texts/ResDll.h"
#include "foundation/ui/ResDllImage.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>

namespace nv::console {
namespace {

// A sunken, framed, centred label at least 90 pixels wide: the look of every state cell on the
// status page.
QLabel* statePanel(const QString& caption)
{
    auto* panel = new QLabel(caption);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setAlignment(Qt::AlignCenter);
    panel->setMinimumWidth(90);
    return panel;
}

// The check centre's state with its caption before it, as the status bar shows it.
QString checkCentreText(const QString& state)
{
    return QStringLiteral("服务检验中心：") + state;
}

} // namespace

// m_core is built first, from the initializer list with this window. The widgets follow, and
// FormCreate comes last, so the core's loading finds every widget and page in place.
TSocketForm::TSocketForm(std::shared_ptr<Clock> clock, std::shared_ptr<ProgramRunner> runner,
                         ManagedPrograms programs, QWidget* parent)
    : QDialog(parent), m_core(*this, std::move(clock), std::move(runner), std::move(programs))
{
    setObjectName(QStringLiteral("SocketForm"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(538, 332);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* pnlImg = new QWidget;
    pnlImg->setObjectName(QStringLiteral("PnlImg"));
    pnlImg->setFixedHeight(49);
    // The banner has no layout: it is placed by geometry to cover the 538 by 49 panel, while the
    // layout puts the name label at the bottom right on top of it.
    m_imgTop = new QLabel(pnlImg);
    m_imgTop->setObjectName(QStringLiteral("ImgTop"));
    m_imgTop->setScaledContents(true);
    m_imgTop->setGeometry(0, 0, 538, 49);
    m_lblSoftName = new QLabel(QStringLiteral("连锁系列管理软件"), pnlImg);
    m_lblSoftName->setObjectName(QStringLiteral("lblSoftName"));
    auto* imgLayout = new QVBoxLayout(pnlImg);
    imgLayout->addStretch();
    imgLayout->addWidget(m_lblSoftName, 0, Qt::AlignRight | Qt::AlignBottom);
    layout->addWidget(pnlImg);

    m_pageMain = new QTabWidget;
    m_pageMain->setObjectName(QStringLiteral("PageMain"));
    m_tabState = buildStatusPage();
    m_tabState->setObjectName(QStringLiteral("TabState"));
    // Each settings tab starts as an empty widget; the member is assigned through the reference so
    // the settings pages can fill it.
    const auto addPage = [this](QWidget*& page, const char* name, const QString& caption) {
        page = new QWidget;
        page->setObjectName(QLatin1String(name));
        m_pageMain->addTab(page, caption);
    };
    // The status page is index 0, the page that every show and every activation returns to.
    m_pageMain->addTab(m_tabState, QStringLiteral("运行状态"));
    addPage(m_tabSheet1, "TabSheet1", QStringLiteral("IP服务器设置"));
    addPage(m_tabDataConnect, "TabDataConnect", QStringLiteral("数据库设置"));
    addPage(m_tabIp, "TabIp", QStringLiteral("IP消息"));
    addPage(m_tabGetWMIP, "TabGetWMIP", QStringLiteral("外网IP"));
    addPage(m_tabSheet2, "TabSheet2", QStringLiteral("系统设置"));
    layout->addWidget(m_pageMain, 1);
    // The pages exist before FormCreate loads the settings, so they show every loaded value.
    m_settingsPages = new ConsoleSettingsPages(
        {m_tabSheet1, m_tabDataConnect, m_tabIp, m_tabGetWMIP, m_tabSheet2}, m_core.systemPage(),
        appFile(QStringLiteral("Sys.ini")), [this] { m_core.BtnStartIpClick(); }, this);
    // Each tab change hands the new current page widget to the settings pages.
    connect(m_pageMain, &QTabWidget::currentChanged, this, &TSocketForm::PageMainChange);

    auto* statusBar = new QWidget;
    statusBar->setObjectName(QStringLiteral("RzStatusBar1"));
    auto* barLayout = new QHBoxLayout(statusBar);
    barLayout->setContentsMargins(2, 1, 2, 1);
    m_captionPane = new QLabel(QStringLiteral("连锁软件服务器控制台"));
    m_clockPane = new QLabel;
    m_captionPane->setFrameShape(QFrame::Panel);
    m_captionPane->setFrameShadow(QFrame::Sunken);
    m_clockPane->setFrameShape(QFrame::Panel);
    m_clockPane->setFrameShadow(QFrame::Sunken);
    auto* progressPane = new QLabel;
    progressPane->setFrameShape(QFrame::Panel);
    progressPane->setFrameShadow(QFrame::Sunken);
    // The check centre is watched and started by the console, not by hand: its state only, on every
    // page.
    m_pnlCheckState = new QLabel(checkCentreText(ConsoleCore::kStopped));
    m_pnlCheckState->setObjectName(QStringLiteral("PnlCheckState"));
    m_pnlCheckState->setFrameShape(QFrame::Panel);
    m_pnlCheckState->setFrameShadow(QFrame::Sunken);
    barLayout->addWidget(m_captionPane);
    barLayout->addWidget(m_clockPane);
    barLayout->addWidget(m_pnlCheckState);
    barLayout->addWidget(progressPane, 1);
    layout->addWidget(statusBar);
    // The clock pane is refreshed every second, and once now so it is not empty for the first
    // second.
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &TSocketForm::updateClock);
    m_clockTimer.start();
    updateClock();

    m_popupMenu = new QMenu(this);
    m_popupMenu->setObjectName(QStringLiteral("PopupMenu"));
    m_miClose = m_popupMenu->addAction(QStringLiteral("&C 退出系统"));
    m_miClose->setObjectName(QStringLiteral("miClose"));
    m_n1 = m_popupMenu->addSeparator();
    m_n1->setObjectName(QStringLiteral("N1"));
    m_miProperties = m_popupMenu->addAction(QStringLiteral("&P显示设置窗口"));
    m_miProperties->setObjectName(QStringLiteral("miProperties"));
    // The default action is only shown as the default; the tray's double-click calls the same
    // handler itself.
    m_popupMenu->setDefaultAction(m_miProperties);
    connect(m_miClose, &QAction::triggered, this, &TSocketForm::miCloseClick);
    connect(m_miProperties, &QAction::triggered, this, &TSocketForm::miPropertiesClick);

    // Set up here but started only in ApplyTrayMode, where it looks every 2 seconds for the tray
    // coming or going.
    UpdateTimer.setInterval(2000);
    connect(&UpdateTimer, &QTimer::timeout, this, &TSocketForm::UpdateTimerTimer);

    FormCreate();
}

TSocketForm::~TSocketForm() = default;

QWidget* TSocketForm::buildStatusPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* rows = new QGridLayout;
    // Each of the four rows holds a caption, a state panel and start and stop buttons. The panel
    // members are set through the reference so statusChanged can update them.
    const auto addRow = [&](int row, const QString& caption, QLabel*& panel, const char* panelName,
                            const char* startName, const char* stopName, void (ConsoleCore::*start)(),
                            void (ConsoleCore::*stop)()) {
        auto* label = new QLabel(caption);
        label->setFrameShape(QFrame::Panel);
        panel = statePanel(ConsoleCore::kStopped);
        panel->setObjectName(QLatin1String(panelName));
        auto* startButton = new QPushButton(QStringLiteral("启动"));
        startButton->setObjectName(QLatin1String(startName));
        auto* stopButton = new QPushButton(QStringLiteral("停止"));
        stopButton->setObjectName(QLatin1String(stopName));
        // The buttons hold pointers to ConsoleCore members and call them on m_core at each click;
        // the page keeps no state of its own.
        connect(startButton, &QPushButton::clicked, this, [this, start] { (m_core.*start)(); });
        connect(stopButton, &QPushButton::clicked, this, [this, stop] { (m_core.*stop)(); });
        rows->addWidget(label, row, 0);
        rows->addWidget(panel, row, 1);
        rows->addWidget(startButton, row, 2);
        rows->addWidget(stopButton, row, 3);
    };
    addRow(0, QStringLiteral(" IP服务器-运行状态："), m_pnlIpState, "pnlIpState", "BtnStartIp", "BtnStopIP",
           &ConsoleCore::BtnStartIpClick, &ConsoleCore::BtnStopIPClick);
    addRow(1, QStringLiteral("数据服务器1-运行状态："), m_pnlDataChange, "PnlDataChange", "BtnStartData",
           "BtnStopData", &ConsoleCore::BtnStartDataClick, &ConsoleCore::BtnStopDataClick);
    addRow(2, QStringLiteral("数据服务器2-运行状态："), m_pnlPosData, "PnlPosData", "BtnStartPos",
           "BtnStopPos", &ConsoleCore::BtnStartPosClick, &ConsoleCore::BtnStopPosClick);
    addRow(3, QStringLiteral("数据服务器3-运行状态："), m_pnlMisData, "PnlMisData", "BtnStartMIs",
           "BtnStopMis", &ConsoleCore::BtnStartMIsClick, &ConsoleCore::BtnStopMisClick);
    layout->addLayout(rows);

    auto* group = new QGroupBox(QStringLiteral("本机IP信息及外网IP情况"));
    auto* grid = new QGridLayout(group);
    m_edtWanIp = new QLineEdit;
    m_edtWanIp->setObjectName(QStringLiteral("edtWanIp"));
    // Read-only: these fields are filled only from the core's status.
    m_edtWanIp->setReadOnly(true);
    m_edtIp = new QLineEdit;
    m_edtIp->setObjectName(QStringLiteral("edtIp"));
    m_edtIp->setReadOnly(true);
    // The port relay's panel starts with the stopped text; statusChanged replaces it with RzPanel5
    // of the status.
    m_rzPanel5 = statePanel(QStringLiteral("端口映射停止"));
    m_rzPanel5->setObjectName(QStringLiteral("RzPanel5"));
    auto* startRelay = new QPushButton(QStringLiteral("启动端口映射服务"));
    startRelay->setObjectName(QStringLiteral("RzBitBtn2"));
    auto* stopRelay = new QPushButton(QStringLiteral("停止端口映射服务"));
    stopRelay->setObjectName(QStringLiteral("RzBitBtn3"));
    connect(startRelay, &QPushButton::clicked, this, [this] { m_core.RzBitBtn2Click(); });
    connect(stopRelay, &QPushButton::clicked, this, [this] { m_core.RzBitBtn3Click(); });
    grid->addWidget(new QLabel(QStringLiteral("外网IP：")), 0, 0);
    grid->addWidget(m_edtWanIp, 0, 1);
    grid->addWidget(m_rzPanel5, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("内网IP：")), 1, 0);
    grid->addWidget(m_edtIp, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startRelay);
    buttons->addWidget(stopRelay);
    grid->addLayout(buttons, 1, 2);
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

void TSocketForm::FormCreate()
{
    QImage image;
    // The banner stays empty when the image cannot be loaded or loads as a null image.
    if (nv::LoadResDllImage(image, QStringLiteral("ImgTop"), QStringLiteral("JPEG")) && !image.isNull())
        m_imgTop->setPixmap(QPixmap::fromImage(image));
    SetPropFromResDll(m_lblSoftName, QStringLiteral("Text"), 4);
    const QString caption = QStringLiteral("%1软件服务器控制台").arg(BrandText2());
    // The title is set here, before ApplyTrayMode builds the tray icon, whose tip is cut from it.
    setWindowTitle(caption);
    m_core.FormCreate();
}

void TSocketForm::LoadDataSettings()
{
    m_settingsPages->LoadDataSettings();
}

void TSocketForm::LoadIpSettings()
{
    m_settingsPages->LoadIpSettings();
}

void TSocketForm::PageMainChange(int index)
{
    m_settingsPages->PageMainChange(m_pageMain->widget(index));
}

// From a service, the quit item and its separator are hidden, leaving the tray menu only the item
// that shows the window.
void TSocketForm::ApplyTrayMode(bool FromService)
{
    if (FromService) {
        m_miClose->setVisible(false);
        m_n1->setVisible(false);
    }
    AddTrayIcon();
    // There is no message for a tray that comes back; a timer looks for it.
    UpdateTimer.start();
    // The tray's presence now is the baseline that UpdateTimerTimer compares against.
    m_trayPresent = QSystemTrayIcon::isSystemTrayAvailable();
    // On the offscreen platform the window stays hidden even without a tray.
    if (!m_trayPresent && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // A display without a tray: the operator could never reach the window otherwise.
        show();
    }
}

void TSocketForm::AddTrayIcon()
{
    // With no tray, nothing is made now; UpdateTimerTimer calls again when a tray appears.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The icon is made once; later calls only refresh its icon, tip and visibility.
    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(this);
        m_trayIcon->setContextMenu(m_popupMenu);
        connect(m_trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Single and middle clicks are ignored. A right-click only brings forward a
                    // window already shown, while a double-click also opens a hidden one.
                    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Context)
                        return;
                    if (isVisible()) {
                        raise();
                        activateWindow();
                    } else if (reason == QSystemTrayIcon::DoubleClick) {
                        miPropertiesClick();
                    }
                });
    }
    // Without an application icon, the style's computer icon is used, so the tray has an icon to
    // show.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(trayTip(windowTitle()));
    m_trayIcon->show();
}

bool TSocketForm::trayIconVisible() const
{
    return m_trayIcon && m_trayIcon->isVisible();
}

// Cuts the caption to the longest start whose EncodeAnsi form fits in 63 bytes. If each character
// encoded to 2 bytes, 31 characters would fit in 62 bytes, and the 32nd would make 64 and be left
// out.
QString TSocketForm::trayTip(const QString& caption)
{
    QString tip;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < caption.size();) {
        // A high surrogate with a character after it is taken together with that character, so a
        // pair is never split; one at the very end counts alone.
        const qsizetype length = caption.at(i).isHighSurrogate() && i + 1 < caption.size() ? 2 : 1;
        const QString character = caption.mid(i, length);
        const qsizetype size = EncodeAnsi(character).size();
        // Stops at the first character that does not fit, rather than looking for smaller ones
        // after it.
        if (bytes + size > 63)
            break;
        bytes += size;
        tip += character;
        i += length;
    }
    return tip;
}

void TSocketForm::miPropertiesClick()
{
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // exec runs a nested event loop and returns when the window is closed; timers and other events
    // go on meanwhile.
    exec();
}

void TSocketForm::reject()
{
    // With a visible tray icon, closing hides the window, as the tray can bring it back. Without
    // one, the window is only minimized so it stays reachable.
    if (trayIconVisible()) {
        QDialog::reject();
        return;
    }
    showMinimized();
}

void TSocketForm::miCloseClick()
{
    // Ending the loop is all this does; runConsole calls FormDestroy after exec returns.
    quit(0);
}

void TSocketForm::UpdateTimerTimer()
{
    const bool present = QSystemTrayIcon::isSystemTrayAvailable();
    // Only a change acts: a tray that disappears just updates the flag, and one that appears gets
    // the icon added again.
    if (present == m_trayPresent)
        return;
    m_trayPresent = present;
    if (present)
        AddTrayIcon();
}

void TSocketForm::FormDestroy()
{
    // The tray watch stops and the icon is hidden before the core's FormDestroy runs.
    UpdateTimer.stop();
    if (m_trayIcon)
        m_trayIcon->hide();
    m_core.FormDestroy();
}

void TSocketForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every show returns to the status page, whatever page was open when the window was closed.
    m_pageMain->setCurrentIndex(0);
}

bool TSocketForm::event(QEvent* event)
{
    // FormActivate: every activation returns to the first page.
    if (event->type() == QEvent::WindowActivate)
        m_pageMain->setCurrentIndex(0);
    return QDialog::event(event);
}

bool TSocketForm::windowShowing() const
{
    return isVisible();
}

void TSocketForm::statusChanged()
{
    // Copies the core's status texts into the widgets; only the check centre's text gets its
    // caption added.
    const ConsoleCore::Status& s = m_core.status();
    m_pnlIpState->setText(s.pnlIpState);
    m_pnlDataChange->setText(s.PnlDataChange);
    m_pnlPosData->setText(s.PnlPosData);
    m_pnlMisData->setText(s.PnlMisData);
    m_pnlCheckState->setText(checkCentreText(s.PnlCheckState));
    m_rzPanel5->setText(s.RzPanel5);
    m_edtWanIp->setText(s.edtWanIp);
    m_edtIp->setText(s.edtIp);
}

void TSocketForm::quit(int code)
{
    // Ends the application's event loop with code, which runConsole receives from exec and
    // returns.
    QCoreApplication::exit(code);
}

void TSocketForm::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The date is in the locale's long form and the time has no leading zero on the hour, as in
    // 9:05:07.
    m_clockPane->setText(QLocale().toString(now.date(), QLocale::LongFormat) + QLatin1Char(' ') +
                         now.time().toString(QStringLiteral("H:mm:ss")));
}

} // namespace nv::console

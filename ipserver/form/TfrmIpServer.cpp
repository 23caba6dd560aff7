// The IP server's main form; see TfrmIpServer.h.
#include "ipserver/form/TfrmIpServer.h"

#include "foundation/texts/ResDll.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace nv::ip {

namespace {
// The form passes itself as the core's timers, so the core starts the discovery and mail timers
// through startDiscovery and startEmail.
IpServerCore::Deps withTimers(IpServerCore::Deps deps, IpTimers* timers)
{
    deps.timers = timers;
    return deps;
}
} // namespace

TfrmIpServer::TfrmIpServer(IpServerCore::Deps deps, QWidget* parent)
    : QWidget(parent), m_core(withTimers(std::move(deps), this))
{
    setObjectName(QStringLiteral("frmIpServer"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(330, 374);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("RzPanel1"));
    title->setFixedHeight(27);
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(4, 0, 2, 0);
    m_panel = new QLabel(title);
    m_speedButton = new QToolButton(title);
    m_speedButton->setObjectName(QStringLiteral("SpeedButton1"));
    m_speedButton->setText(QStringLiteral("?"));
    m_speedButton->setAutoRaise(true);
    titleLayout->addWidget(m_panel, 1);
    titleLayout->addWidget(m_speedButton);
    m_richEdit = new QTextEdit(this);
    m_richEdit->setObjectName(QStringLiteral("RichEdit"));
    m_richEdit->setReadOnly(true);
    m_lblMsg = new QLabel(this);
    m_lblMsg->setObjectName(QStringLiteral("lblMsg"));
    m_lblMsg->setFixedHeight(24);
    m_lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(title);
    layout->addWidget(m_richEdit, 1);
    layout->addWidget(m_lblMsg);

    m_popupMenu = new QMenu(this);
    QAction* n1 = m_popupMenu->addAction(QStringLiteral("退出系统"));
    QAction* n2 = m_popupMenu->addAction(QStringLiteral("显示主窗口"));
    m_popupMenu->setDefaultAction(n2);
    connect(n1, &QAction::triggered, this, [this] { N1Click(); });
    connect(n2, &QAction::triggered, this, [this] { N2Click(); });
    connect(m_speedButton, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    // The log, status, attempt and tray callbacks are set before FormCreate runs, so whatever it
    // reports already reaches the widgets.
    m_core.log().onLine = [this](const QString& line) { m_richEdit->append(line); };
    m_core.log().onClear = [this] { m_richEdit->clear(); };
    m_core.onStatus = [this](const QString& s) { m_lblMsg->setText(s); };
    m_core.onAttempt = [this](int n) { m_panel->setText(QString::number(n)); };
    // Without a tray icon, hints are dropped.
    m_core.onTrayHint = [this](const QString& hint) {
        if (m_trayIcon)
            m_trayIcon->setToolTip(hint);
    };

    // FormCreate
    m_core.FormCreate();
    // Set after FormCreate, so the caption replaces any attempt count FormCreate put in the panel.
    const QString caption = QStringLiteral("%1动态IP服务器").arg(BrandText2());
    setWindowTitle(caption);
    m_panel->setText(caption);
    // The icon exists only while the core's tray setting is on and the desktop offers a tray;
    // otherwise m_trayIcon stays null and showEvent never hides the window.
    if (m_core.trayOn() && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
        m_trayIcon->setToolTip(caption);
        m_trayIcon->setContextMenu(m_popupMenu);
        // A double click on the icon acts as "显示主窗口".
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick)
                N2Click();
        });
        m_trayIcon->show();
    }

    // Each tick of the discovery timer runs one cycle; its interval comes from the core through
    // startDiscovery.
    connect(&m_tftp, &QTimer::timeout, this, [this] { m_core.TFTPTimer(); });
    connect(&m_timerEmail, &QTimer::timeout, this, [this] { m_core.TimerEmailTimer(); });
    // A single shot of 1 ms runs Timer1Timer once from the event loop, after the constructor has
    // returned.
    m_timer1.setSingleShot(true);
    m_timer1.setInterval(1);
    connect(&m_timer1, &QTimer::timeout, this, [this] {
        m_timer1.stop();
        m_core.Timer1Timer();
    });
    m_timer1.start();
}

TfrmIpServer::~TfrmIpServer() = default;

bool TfrmIpServer::trayIconVisible() const
{
    return m_trayIcon && m_trayIcon->isVisible();
}

QString TfrmIpServer::panelCaption() const
{
    return m_panel->text();
}

QString TfrmIpServer::statusText() const
{
    return m_lblMsg->text();
}

QString TfrmIpServer::viewText() const
{
    return m_richEdit->toPlainText();
}

void TfrmIpServer::startDiscovery(int intervalMs)
{
    m_tftp.setInterval(intervalMs);
    m_tftp.start();
}

void TfrmIpServer::startEmail(int intervalMs)
{
    m_timerEmail.setInterval(intervalMs);
    m_timerEmail.start();
}

void TfrmIpServer::SpeedButton1Click()
{
    // Runs a cycle at once without restarting or changing the discovery timer.
    m_core.TFTPTimer();
}

void TfrmIpServer::N1Click()
{
    close();
}

void TfrmIpServer::N2Click()
{
    // With the tray setting off, the menu's show command does nothing.
    if (!m_core.trayOn())
        return;
    showNormal();
    raise();
    activateWindow();
}

void TfrmIpServer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // While a tray icon exists, each show is followed by a hide queued to the event loop, which
    // runs after the show has finished.
    if (m_trayIcon)
        QMetaObject::invokeMethod(
            this, [this] { hide(); }, Qt::QueuedConnection);
}

void TfrmIpServer::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The application is told to quit here because it does not quit on its own when its last
    // window closes.
    qApp->quit();
}

} // namespace nv::ip

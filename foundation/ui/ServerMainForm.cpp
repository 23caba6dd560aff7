// Drawing and relaying for the server's main window.
#include "foundation/ui/ServerMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QVBoxLayout>

namespace nv {

ServerMainForm::ServerMainForm(const QString& caption, const QString& panelCaption, bool trayOn,
                               QWidget* parent)
    : QWidget(parent), m_pattern(*this)
{
    setWindowTitle(caption);
    resize(307, 359);
    // These flags leave out a maximise button.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    m_panel = new QLabel(panelCaption, this);
    m_panel->setFixedHeight(27);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_richEdit = new QTextEdit(this);
    m_richEdit->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_panel);
    layout->addWidget(m_richEdit);

    m_menu = new QMenu(this);
    QAction* quit = m_menu->addAction(QStringLiteral("退出系统"));
    QAction* show = m_menu->addAction(QStringLiteral("显示主窗口"));
    m_menu->setDefaultAction(show);
    // Both menu entries and the tray double click only relay to the pattern, which decides what
    // happens.
    connect(quit, &QAction::triggered, this, [this] { m_pattern.N1Click(); });
    connect(show, &QAction::triggered, this, [this] { m_pattern.N2Click(); });

    // TrayOn records the request even when the platform has no tray; the methods below test
    // trayIconVisible() for what is actually shown.
    m_pattern.TrayOn = trayOn;
    if (trayOn && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayIcon = new QSystemTrayIcon(this);
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        m_trayIcon->setIcon(icon);
        m_trayIcon->setToolTip(caption);
        m_trayIcon->setContextMenu(m_menu);
        connect(m_trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::DoubleClick)
                        m_pattern.N2Click();
                });
        m_trayIcon->show();
    }
}

QString ServerMainForm::panelCaption() const
{
    return m_panel->text();
}

bool ServerMainForm::trayIconVisible() const
{
    return m_trayIcon && m_trayIcon->isVisible();
}

void ServerMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the program shows the window; the window system's own show events (a restore from
    // minimised) are not a show of the form.
    if (!event->spontaneous())
        m_pattern.FormShow();
}

void ServerMainForm::closeEvent(QCloseEvent* event)
{
    // An accepted close ends the whole event loop through quit(), not just this window.
    if (m_pattern.FormCloseQuery()) {
        event->accept();
        QApplication::quit();
    } else {
        event->ignore();
    }
}

void ServerMainForm::minimiseToTray()
{
    // Only the state changes here: this runs inside the show event, and showing again from there
    // would queue a second show that outlives a close.
    setWindowState(windowState() | Qt::WindowMinimized);
    // Without a visible tray icon the window stays minimised rather than hidden, so the user still
    // has a way back to it.
    if (trayIconVisible())
        hide();
}

void ServerMainForm::restoreFromTray()
{
    // showNormal clears the minimised state set by minimiseToTray; raising and activating follow
    // only while a tray icon is shown.
    showNormal();
    if (trayIconVisible()) {
        raise();
        activateWindow();
    }
}

void ServerMainForm::closeWindow()
{
    // A visible window goes through close() and so through closeEvent; a hidden one, gone to the
    // tray, asks the pattern directly and quits when it agrees.
    if (isVisible())
        close();
    else if (m_pattern.FormCloseQuery())
        QApplication::quit();
}

} // namespace nv

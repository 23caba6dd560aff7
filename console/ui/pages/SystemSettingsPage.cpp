// The page "系统设置"; see SystemSettingsPage.h.
#include "console/ui/pages/SystemSettingsPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace nv {

namespace {

QCheckBox* NewBox(const char* name, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

QTimeEdit* NewTime(const char* name, QWidget* parent)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("H:mm:ss"));
    return edit;
}

QSpinBox* NewSpin(const char* name, int min, int max, int value, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(min, max);
    spin->setValue(value);
    // A value is taken when typing ends, not at every digit, so "8990" is not written as 8, 89, 899.
    spin->setKeyboardTracking(false);
    return spin;
}

} // namespace

SystemSettingsPage::SystemSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SystemSettingsPage"));
    auto* left = new QGroupBox(QStringLiteral("系统设置"), this);
    IsDisServerIco = NewBox("IsDisServerIco", QStringLiteral("显示IP服务器的图标(默认不勾)"), left);
    CBIsMsg = NewBox("CBIsMsg", QStringLiteral("启用接收客户端的消息"), left);
    CbAutoRun = NewBox("CbAutoRun", QStringLiteral("启用开机自动运行服务器"), left);
    CBIsDataRun = NewBox("CBIsDataRun", QStringLiteral("服务启动时各数据交换也启动"), left);
    CBIsDataRun->setChecked(true);
    IsShowClientCaption = NewBox("IsShowClientCaption", QStringLiteral("显示客户端名称"), left);
    IsShowClientCaption->setChecked(true);
    CBIsCheckStart = NewBox("CBIsCheckStart", QStringLiteral("启用检测服务停止自动启动"), left);
    CBIsCheckStart->setChecked(true);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(8, 6, 8, 6);
    leftLayout->setSpacing(6);
    for (QWidget* w : {static_cast<QWidget*>(IsDisServerIco), static_cast<QWidget*>(CBIsMsg),
                       static_cast<QWidget*>(CbAutoRun), static_cast<QWidget*>(CBIsDataRun),
                       static_cast<QWidget*>(IsShowClientCaption), static_cast<QWidget*>(CBIsCheckStart)})
        leftLayout->addWidget(w);
    leftLayout->addStretch();

    auto* right = new QGroupBox(QStringLiteral("系统设置"), this);
    CBReset = NewBox("CBReset", QStringLiteral("启用重开服务器(默认勾)"), right);
    TimeReset = NewTime("TimeReset", right);
    TimeReset->setTime(QTime(3, 59, 59));
    CBIsClose = NewBox("CBIsClose", QStringLiteral("启用定时关机"), right);
    DateTime1 = NewTime("DateTime1", right);
    DateTime1->setTime(QTime(23, 59, 59));
    SpinEdit2 = NewSpin("SpinEdit2", SocketPortMin, SocketPortMax, 899, right);
    CheckBox2 = NewBox("CheckBox2", QStringLiteral("启用延时开服务器(分钟)"), right);
    SpinEdit3 = NewSpin("SpinEdit3", SleepServerCountMin, SleepServerCountMax, 5, right);
    auto* grid = new QGridLayout(right);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(8);
    grid->addWidget(CBReset, 0, 0);
    grid->addWidget(TimeReset, 0, 1);
    grid->addWidget(CBIsClose, 1, 0);
    grid->addWidget(DateTime1, 1, 1);
    auto* portLabel = new QLabel(QStringLiteral("消息通信端口"), right);
    portLabel->setBuddy(SpinEdit2);
    grid->addWidget(portLabel, 2, 0);
    grid->addWidget(SpinEdit2, 2, 1);
    grid->addWidget(CheckBox2, 3, 0);
    grid->addWidget(SpinEdit3, 3, 1);
    grid->setRowStretch(4, 1);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(6, 6, 6, 6);
    columns->addWidget(left, 1);
    columns->addWidget(right, 1);
}

} // namespace nv

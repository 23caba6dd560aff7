// The page "系统设置"; see SystemSettingsPage.h.
#include "console/ui/pages/SystemSettingsPage.h"

#include "console/ControlPort.h"
#include "console/SystemPageModel.h"
#include "console/ui/pages/PageSettings.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/SettingsFile.h"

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

QCheckBox* newBox(const char* name, const QString& caption, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    // The object name matches the member's name, so findChild and style sheets can reach each
    // control by it.
    box->setObjectName(QLatin1String(name));
    return box;
}

QTimeEdit* newTime(const char* name, QWidget* parent)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // H:mm:ss shows the hour without a leading zero and includes seconds, for example 3:59:59.
    edit->setDisplayFormat(QStringLiteral("H:mm:ss"));
    return edit;
}

QSpinBox* newSpin(const char* name, int min, int max, int value, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(min, max);
    // The range is set first: 899 set before it would be clamped to QSpinBox's default maximum of
    // 99.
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
    IsDisServerIco = newBox("IsDisServerIco", QStringLiteral("显示IP服务器的图标(默认不勾)"), left);
    CBIsMsg = newBox("CBIsMsg", QStringLiteral("启用接收客户端的消息"), left);
    CbAutoRun = newBox("CbAutoRun", QStringLiteral("启用开机自动运行服务器"), left);
    CBIsDataRun = newBox("CBIsDataRun", QStringLiteral("服务启动时各数据交换也启动"), left);
    // Three boxes start checked, but only until bind: showModel then sets every box from the
    // model.
    CBIsDataRun->setChecked(true);
    IsShowClientCaption = newBox("IsShowClientCaption", QStringLiteral("显示客户端名称"), left);
    IsShowClientCaption->setChecked(true);
    CBIsCheckStart = newBox("CBIsCheckStart", QStringLiteral("启用检测服务停止自动启动"), left);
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
    CBReset = newBox("CBReset", QStringLiteral("启用重开服务器(默认勾)"), right);
    CBReset->setChecked(true);
    TimeReset = newTime("TimeReset", right);
    // The restart time 3:59:59 and the shutdown time 23:59:59 likewise show only until a model is
    // bound.
    TimeReset->setTime(QTime(3, 59, 59));
    CBIsClose = newBox("CBIsClose", QStringLiteral("启用定时关机"), right);
    DateTime1 = newTime("DateTime1", right);
    DateTime1->setTime(QTime(23, 59, 59));
    // 899 and 5 are shown before bind and are also showSpin's fallbacks for a stored text that is
    // no number.
    SpinEdit2 = newSpin("SpinEdit2", SocketPortMin, SocketPortMax, 899, right);
    CheckBox2 = newBox("CheckBox2", QStringLiteral("启用延时开服务器(分钟)"), right);
    SpinEdit3 = newSpin("SpinEdit3", SleepServerCountMin, SleepServerCountMax, 5, right);
    auto* grid = new QGridLayout(right);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(8);
    grid->addWidget(CBReset, 0, 0);
    grid->addWidget(TimeReset, 0, 1);
    grid->addWidget(CBIsClose, 1, 0);
    grid->addWidget(DateTime1, 1, 1);
    auto* portLabel = new QLabel(QStringLiteral("消息通信端口"), right);
    // The buddy ties the label to the port box for focus and accessibility.
    portLabel->setBuddy(SpinEdit2);
    grid->addWidget(portLabel, 2, 0);
    grid->addWidget(SpinEdit2, 2, 1);
    // [system] SocketPort is kept for the settings files that carry it, but no program listens on it
    // or connects to it: the page says so, and where client messages do arrive.
    const QString portUse = QStringLiteral("仅保存此值，没有程序使用它；接收客户端的消息固定在端口 %1，"
                                           "由“启用接收客户端的消息”打开")
                                .arg(console::ConsoleControlPort);
    SocketPortNote = new QLabel(portUse, right);
    SocketPortNote->setObjectName(QStringLiteral("SocketPortNote"));
    SocketPortNote->setWordWrap(true);
    portLabel->setToolTip(portUse);
    SpinEdit2->setToolTip(portUse);
    // The note spans both columns of row 3; the empty row 5 takes all spare height, keeping rows 0
    // to 4 at the top.
    grid->addWidget(SocketPortNote, 3, 0, 1, 2);
    grid->addWidget(CheckBox2, 4, 0);
    grid->addWidget(SpinEdit3, 4, 1);
    grid->setRowStretch(5, 1);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(6, 6, 6, 6);
    // Equal stretch factors split the width evenly between the two groups.
    columns->addWidget(left, 1);
    columns->addWidget(right, 1);

    // Boxes run their handler on a click (a user's change), not when the model's value is shown.
    connect(IsDisServerIco, &QCheckBox::clicked, this, &SystemSettingsPage::IsDisServerIcoClick);
    connect(CBIsMsg, &QCheckBox::clicked, this, &SystemSettingsPage::CBIsMsgClick);
    connect(CbAutoRun, &QCheckBox::clicked, this, &SystemSettingsPage::CbAutoRunClick);
    connect(CBIsDataRun, &QCheckBox::clicked, this, &SystemSettingsPage::CBIsDataRunClick);
    connect(IsShowClientCaption, &QCheckBox::clicked, this, &SystemSettingsPage::IsShowClientCaptionClick);
    connect(CBIsCheckStart, &QCheckBox::clicked, this, &SystemSettingsPage::CBIsCheckStartClick);
    connect(CBReset, &QCheckBox::clicked, this, &SystemSettingsPage::CBResetClick);
    // timeChanged fires on every change, each arrow step or edited field, and each one writes the
    // whole time; setTime from the model is silenced in showModel.
    connect(TimeReset, &QTimeEdit::timeChanged, this, &SystemSettingsPage::TimeEdit1PropertiesChange);
    connect(CBIsClose, &QCheckBox::clicked, this, &SystemSettingsPage::CBIsCloseClick);
    connect(DateTime1, &QTimeEdit::timeChanged, this, &SystemSettingsPage::DateTime1PropertiesChange);
    // With keyboard tracking off, valueChanged comes when typing ends or an arrow steps; values
    // set by bind and showSpin are silenced by blockers.
    connect(SpinEdit2, &QSpinBox::valueChanged, this, &SystemSettingsPage::SpinEdit2PropertiesChange);
    connect(CheckBox2, &QCheckBox::clicked, this, &SystemSettingsPage::CheckBox2Click);
    connect(SpinEdit3, &QSpinBox::valueChanged, this, &SystemSettingsPage::SpinEdit3PropertiesChange);
}

void SystemSettingsPage::bind(console::SystemPageModel& model)
{
    // Rebinding cuts every connection from the old model to this page, so the page never follows
    // two models.
    if (m_model)
        m_model->disconnect(this);
    // m_model is a QPointer: once the model is destroyed it reads null, and showModel,
    // showLoadedSpins and write then do nothing.
    m_model = &model;
    using M = console::SystemPageModel;
    for (auto signal : {&M::IsDisServerIcoChanged, &M::CBIsMsgChanged, &M::CbAutoRunChanged,
                        &M::CBIsDataRunChanged, &M::IsShowClientCaptionChanged, &M::CBIsCheckStartChanged,
                        &M::CBResetChanged, &M::CBIsCloseChanged, &M::CheckBox2Changed})
        connect(&model, signal, this, &SystemSettingsPage::showModel);
    // A changed time likewise re-shows all of them.
    for (auto signal : {&M::TimeResetChanged, &M::DateTime1Changed})
        connect(&model, signal, this, &SystemSettingsPage::showModel);
    // Later spin values from the model are shown without a report: with report false showSpin only
    // sets the value, which QSpinBox clamps to its range.
    connect(&model, &M::SpinEdit2Changed, this,
            [this](int port) { showSpin(SpinEdit2, port, QStringLiteral("SocketPort"), 899, false); });
    connect(&model, &M::SpinEdit3Changed, this, [this](int minutes) {
        showSpin(SpinEdit3, minutes, QStringLiteral("SleepServerCount"), 5, false);
    });
    // Boxes and times are shown now; the spins follow just below, because showModel leaves them
    // out.
    showModel();
    // Before the console loads, the model holds no stored value yet: nothing to report.
    for (QSpinBox* spin : {SpinEdit2, SpinEdit3}) {
        const QSignalBlocker blocker(spin);
        // The blocker keeps valueChanged from sending the value straight back to the model through
        // the handler.
        spin->setValue(spin == SpinEdit2 ? model.SpinEdit2() : model.SpinEdit3());
    }
}

void SystemSettingsPage::showModel()
{
    if (!m_model)
        return;
    const console::SystemPageModel& m = *m_model;
    const auto box = [](QCheckBox* control, bool on) {
        // Blocking also silences toggled and stateChanged; clicked, the signal the handlers use,
        // is not emitted by setChecked.
        const QSignalBlocker blocker(control);
        control->setChecked(on);
    };
    box(IsDisServerIco, m.IsDisServerIco());
    box(CBIsMsg, m.CBIsMsg());
    box(CbAutoRun, m.CbAutoRun());
    box(CBIsDataRun, m.CBIsDataRun());
    box(IsShowClientCaption, m.IsShowClientCaption());
    box(CBIsCheckStart, m.CBIsCheckStart());
    box(CBReset, m.CBReset());
    box(CBIsClose, m.CBIsClose());
    box(CheckBox2, m.CheckBox2());
    {
        // setTime emits timeChanged, which runs a handler; without the blocker, showing a time
        // would write it back to the file.
        const QSignalBlocker blocker(TimeReset);
        TimeReset->setTime(m.TimeReset());
    }
    {
        const QSignalBlocker blocker(DateTime1);
        DateTime1->setTime(m.DateTime1());
    }
}

void SystemSettingsPage::showLoadedSpins()
{
    if (!m_model)
        return;
    // Only this path passes report true, so a bad stored value is logged here once, not on every
    // later model change.
    showSpin(SpinEdit2, m_model->SpinEdit2(), QStringLiteral("SocketPort"), 899, true);
    showSpin(SpinEdit3, m_model->SpinEdit3(), QStringLiteral("SleepServerCount"), 5, true);
}

void SystemSettingsPage::showSpin(QSpinBox* spin, int value, const QString& key, int fallback, bool report)
{
    // The blocker keeps setValue from running the handler and writing a clamped or fallback value
    // back to the file.
    const QSignalBlocker blocker(spin);
    // The model holds what the number in the file gave; text that is no number gives 0, so the
    // stored text decides what is shown (the default for no number) and what is reported.
    const QString stored =
        report ? ReadIniString(QString(), QStringLiteral("system"), key, QString::number(value))
               : QString::number(value);
    // Example: SleepServerCount stored as "abc" gives the model 0, inside 0 to 1440, but the text
    // is no number, so clampedSetting shows the fallback 5 and logs it; stored "30" is shown as
    // 30.
    if (!report || (value >= spin->minimum() && value <= spin->maximum() && IniFile::parseInteger(stored))) {
        spin->setValue(value);
        return;
    }
    // Example: SocketPort stored as 70000 is outside 1 to 65535, shows as 65535 and is logged
    // under "Sys.ini [system] SocketPort".
    spin->setValue(clampedSetting(QStringLiteral("Sys.ini [system] ") + key, stored, spin->minimum(),
                                  spin->maximum(), fallback));
}

void SystemSettingsPage::write(const QString& key, const std::function<void(console::SystemPageModel&)>& set)
{
    // Before bind, a handler writes nothing and reports nothing.
    if (!m_model)
        return;
    // A refused write is only reported; the control keeps the user's new value, as nothing here
    // puts it back.
    writeReported(key, [&] { set(*m_model); });
}

void SystemSettingsPage::IsDisServerIcoClick()
{
    // The key text names section and entry only for the error box and log line; the model's setter
    // does the actual write.
    write(QStringLiteral("[Ftp] IsIPDisServerIco"),
          [this](auto& m) { m.setIsDisServerIco(IsDisServerIco->isChecked()); });
}

void SystemSettingsPage::CBIsMsgClick()
{
    write(QStringLiteral("[Ftp] IsReceiveMsg"), [this](auto& m) { m.setCBIsMsg(CBIsMsg->isChecked()); });
}

void SystemSettingsPage::CbAutoRunClick()
{
    write(QStringLiteral("[system] IsAutoRun"), [this](auto& m) { m.setCbAutoRun(CbAutoRun->isChecked()); });
}

void SystemSettingsPage::CBIsDataRunClick()
{
    write(QStringLiteral("[Ftp] IsDataRun"), [this](auto& m) { m.setCBIsDataRun(CBIsDataRun->isChecked()); });
}

void SystemSettingsPage::IsShowClientCaptionClick()
{
    write(QStringLiteral("[system] IsShowClientCaption"),
          [this](auto& m) { m.setIsShowClientCaption(IsShowClientCaption->isChecked()); });
}

void SystemSettingsPage::CBIsCheckStartClick()
{
    write(QStringLiteral("[system] IsCheckStart"),
          [this](auto& m) { m.setCBIsCheckStart(CBIsCheckStart->isChecked()); });
}

void SystemSettingsPage::CBResetClick()
{
    write(QStringLiteral("[system] IsCBReset"), [this](auto& m) { m.setCBReset(CBReset->isChecked()); });
}

void SystemSettingsPage::TimeEdit1PropertiesChange()
{
    // The restart time is written under TimeReset; DateTime1's handler below writes the shutdown
    // time under CloseTime.
    write(QStringLiteral("[system] TimeReset"), [this](auto& m) { m.setTimeReset(TimeReset->time()); });
}

void SystemSettingsPage::CBIsCloseClick()
{
    write(QStringLiteral("[system] IsClose"), [this](auto& m) { m.setCBIsClose(CBIsClose->isChecked()); });
}

void SystemSettingsPage::DateTime1PropertiesChange()
{
    write(QStringLiteral("[system] CloseTime"), [this](auto& m) { m.setDateTime1(DateTime1->time()); });
}

void SystemSettingsPage::SpinEdit2PropertiesChange()
{
    // The value is already inside 1 to 65535, because the spin box allows nothing else.
    write(QStringLiteral("[system] SocketPort"), [this](auto& m) { m.setSpinEdit2(SpinEdit2->value()); });
}

void SystemSettingsPage::CheckBox2Click()
{
    write(QStringLiteral("[system] IsSleepServer"),
          [this](auto& m) { m.setCheckBox2(CheckBox2->isChecked()); });
}

void SystemSettingsPage::SpinEdit3PropertiesChange()
{
    // The minutes are written on their own key; clicking CheckBox2 does not touch them, so they
    // stay stored when the delay is turned off.
    write(QStringLiteral("[system] SleepServerCount"),
          [this](auto& m) { m.setSpinEdit3(SpinEdit3->value()); });
}

} // namespace nv

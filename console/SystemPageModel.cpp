// The system page's values and their immediate writes; see SystemPageModel.h.
#include "console/SystemPageModel.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/AutoRun.h"
#include "foundation/core/DateTimeText.h"
#include "foundation/core/SettingsFile.h"

#include <QCoreApplication>

namespace nv::console {
namespace {

// The sections of "Sys.ini" that the page's keys are written under.
const QString kFtp = QStringLiteral("Ftp");
const QString kSystem = QStringLiteral("system");

} // namespace

// The auto-start writer defaults to SetAutoRun; setAutoRunWriter replaces it.
SystemPageModel::SystemPageModel(QObject* parent) : QObject(parent), m_autoRun(&SetAutoRun) {}

void SystemPageModel::setIsDisServerIco(bool on)
{
    // Every setter follows this order. An equal value returns with no write and no signal.
    // Otherwise the member changes first, so a slot reading the getter sees the new value; then
    // the key is written; then the signal is sent.
    if (on == m_isDisServerIco)
        return;
    m_isDisServerIco = on;
    WriteIniBool(QString(), kFtp, QStringLiteral("IsIPDisServerIco"), on);
    Q_EMIT IsDisServerIcoChanged(on);
}

void SystemPageModel::setCBIsMsg(bool on)
{
    if (on == m_cbIsMsg)
        return;
    m_cbIsMsg = on;
    WriteIniBool(QString(), kFtp, QStringLiteral("IsReceiveMsg"), on);
    Q_EMIT CBIsMsgChanged(on);
}

void SystemPageModel::setCbAutoRun(bool on)
{
    if (on == m_cbAutoRun)
        return;
    m_cbAutoRun = on;
    // The value name is the programs' folder followed by the program's full path, as the entry
    // has always been named; it is only a name, the entry itself starts the running program.
    const QString valueName = AppDir() + QCoreApplication::applicationFilePath();
    // The auto-start entry is written before the key, and the writer's result does not stop the
    // key or the signal from following.
    m_autoRun(valueName, on ? QStringLiteral("open") : QStringLiteral("delete"));
    WriteIniBool(QString(), kSystem, QStringLiteral("IsAutoRun"), on);
    Q_EMIT CbAutoRunChanged(on);
}

void SystemPageModel::setCBIsDataRun(bool on)
{
    if (on == m_cbIsDataRun)
        return;
    m_cbIsDataRun = on;
    WriteIniBool(QString(), kFtp, QStringLiteral("IsDataRun"), on);
    Q_EMIT CBIsDataRunChanged(on);
}

void SystemPageModel::setIsShowClientCaption(bool on)
{
    if (on == m_isShowClientCaption)
        return;
    m_isShowClientCaption = on;
    WriteIniBool(QString(), kSystem, QStringLiteral("IsShowClientCaption"), on);
    Q_EMIT IsShowClientCaptionChanged(on);
}

void SystemPageModel::setCBIsCheckStart(bool on)
{
    if (on == m_cbIsCheckStart)
        return;
    m_cbIsCheckStart = on;
    WriteIniBool(QString(), kSystem, QStringLiteral("IsCheckStart"), on);
    Q_EMIT CBIsCheckStartChanged(on);
}

void SystemPageModel::setCBIsCheckStartInMemory(bool on)
{
    // Compares with the same member as setCBIsCheckStart. After an in-memory false,
    // setCBIsCheckStart(false) returns at once and writes nothing, while setCBIsCheckStart(true)
    // writes true.
    if (on == m_cbIsCheckStart)
        return;
    // No key is written here, only the member and the signal, so slots react as they would to a
    // real change.
    m_cbIsCheckStart = on;
    Q_EMIT CBIsCheckStartChanged(on);
}

void SystemPageModel::setCBReset(bool on)
{
    if (on == m_cbReset)
        return;
    m_cbReset = on;
    WriteIniBool(QString(), kSystem, QStringLiteral("IsCBReset"), on);
    Q_EMIT CBResetChanged(on);
}

void SystemPageModel::setTimeReset(const QTime& time)
{
    // QTime compares to the millisecond, so 08:00:00 and 08:00:00.500 count as different values
    // and the second one is written.
    if (time == m_timeReset)
        return;
    m_timeReset = time;
    WriteIniString(QString(), kSystem, QStringLiteral("TimeReset"), TimeToStr(time));
    Q_EMIT TimeResetChanged(time);
}

void SystemPageModel::setCBIsClose(bool on)
{
    if (on == m_cbIsClose)
        return;
    m_cbIsClose = on;
    WriteIniBool(QString(), kSystem, QStringLiteral("IsClose"), on);
    Q_EMIT CBIsCloseChanged(on);
}

void SystemPageModel::setDateTime1(const QTime& time)
{
    if (time == m_dateTime1)
        return;
    m_dateTime1 = time;
    WriteIniString(QString(), kSystem, QStringLiteral("CloseTime"), TimeToStr(time));
    Q_EMIT DateTime1Changed(time);
}

void SystemPageModel::setSpinEdit2(int port)
{
    if (port == m_spinEdit2)
        return;
    m_spinEdit2 = port;
    // The port is stored as text, 5000 as "5000"; no range is checked here.
    WriteIniString(QString(), kSystem, QStringLiteral("SocketPort"), QString::number(port));
    Q_EMIT SpinEdit2Changed(port);
}

void SystemPageModel::setCheckBox2(bool on)
{
    if (on == m_checkBox2)
        return;
    m_checkBox2 = on;
    WriteIniBool(QString(), kSystem, QStringLiteral("IsSleepServer"), on);
    Q_EMIT CheckBox2Changed(on);
}

void SystemPageModel::setSpinEdit3(int minutes)
{
    if (minutes == m_spinEdit3)
        return;
    m_spinEdit3 = minutes;
    // Minutes are stored as text the same way; zero and negative values are written as given.
    WriteIniString(QString(), kSystem, QStringLiteral("SleepServerCount"), QString::number(minutes));
    Q_EMIT SpinEdit3Changed(minutes);
}

} // namespace nv::console

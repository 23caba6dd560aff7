// The values of the console's "系统设置" page without its widgets: one member per control, named as
// the control. Setting a member does what the control's handler does when its value changes: the
// key is written to "Sys.ini" at once, and the changed signal lets the console apply the further
// effect (listening on the control port, the shutdown timer); the auto-start entry is written here.
// Setting a member to the value it holds does nothing, as a control whose value does not change runs
// no handler. The page's widgets bind to the properties; the console's start-up loads them.
#pragma once

#include <QObject>
#include <QString>
#include <QTime>

#include <functional>

namespace nv::console {

class SystemPageModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool IsDisServerIco READ IsDisServerIco WRITE setIsDisServerIco NOTIFY IsDisServerIcoChanged)
    Q_PROPERTY(bool CBIsMsg READ CBIsMsg WRITE setCBIsMsg NOTIFY CBIsMsgChanged)
    Q_PROPERTY(bool CbAutoRun READ CbAutoRun WRITE setCbAutoRun NOTIFY CbAutoRunChanged)
    Q_PROPERTY(bool CBIsDataRun READ CBIsDataRun WRITE setCBIsDataRun NOTIFY CBIsDataRunChanged)
    Q_PROPERTY(bool IsShowClientCaption READ IsShowClientCaption WRITE setIsShowClientCaption NOTIFY
                   IsShowClientCaptionChanged)
    Q_PROPERTY(bool CBIsCheckStart READ CBIsCheckStart WRITE setCBIsCheckStart NOTIFY CBIsCheckStartChanged)
    Q_PROPERTY(bool CBReset READ CBReset WRITE setCBReset NOTIFY CBResetChanged)
    Q_PROPERTY(QTime TimeReset READ TimeReset WRITE setTimeReset NOTIFY TimeResetChanged)
    Q_PROPERTY(bool CBIsClose READ CBIsClose WRITE setCBIsClose NOTIFY CBIsCloseChanged)
    Q_PROPERTY(QTime DateTime1 READ DateTime1 WRITE setDateTime1 NOTIFY DateTime1Changed)
    Q_PROPERTY(int SpinEdit2 READ SpinEdit2 WRITE setSpinEdit2 NOTIFY SpinEdit2Changed)
    Q_PROPERTY(bool CheckBox2 READ CheckBox2 WRITE setCheckBox2 NOTIFY CheckBox2Changed)
    Q_PROPERTY(int SpinEdit3 READ SpinEdit3 WRITE setSpinEdit3 NOTIFY SpinEdit3Changed)

public:
    // Writes the auto-start entry (SetAutoRun of foundation/core/AutoRun.h by default).
    using AutoRunWriter = std::function<bool(const QString& valueName, const QString& mode)>;

    explicit SystemPageModel(QObject* parent = nullptr);
    void setAutoRunWriter(AutoRunWriter writer) { m_autoRun = std::move(writer); }

    // "显示IP服务器的图标(默认不勾)": [Ftp] IsIPDisServerIco
    bool IsDisServerIco() const { return m_isDisServerIco; }
    void setIsDisServerIco(bool on);
    // "启用接收客户端的消息": [Ftp] IsReceiveMsg; the console listens on its control port while on
    bool CBIsMsg() const { return m_cbIsMsg; }
    void setCBIsMsg(bool on);
    // "启用开机自动运行服务器": the auto-start entry, then [system] IsAutoRun
    bool CbAutoRun() const { return m_cbAutoRun; }
    void setCbAutoRun(bool on);
    // "服务启动时各数据交换也启动": [Ftp] IsDataRun
    bool CBIsDataRun() const { return m_cbIsDataRun; }
    void setCBIsDataRun(bool on);
    // "显示客户端名称": [system] IsShowClientCaption (stored and shown only)
    bool IsShowClientCaption() const { return m_isShowClientCaption; }
    void setIsShowClientCaption(bool on);
    // "启用检测服务停止自动启动": [system] IsCheckStart
    bool CBIsCheckStart() const { return m_cbIsCheckStart; }
    void setCBIsCheckStart(bool on);
    // The box changed in memory only, as the delayed start suspends and restores it: the stored
    // setting is never touched, so it cannot stay off when the console ends during the delay.
    void setCBIsCheckStartInMemory(bool on);
    // "启用重开服务器(默认勾)": [system] IsCBReset (the daily restart follows it at the next start)
    bool CBReset() const { return m_cbReset; }
    void setCBReset(bool on);
    // The daily restart time: [system] TimeReset
    QTime TimeReset() const { return m_timeReset; }
    void setTimeReset(const QTime& time);
    // "启用定时关机": [system] IsClose; the shutdown timer follows it at once
    bool CBIsClose() const { return m_cbIsClose; }
    void setCBIsClose(bool on);
    // The shutdown time: [system] CloseTime
    QTime DateTime1() const { return m_dateTime1; }
    void setDateTime1(const QTime& time);
    // "消息通信端口": [system] SocketPort, stored only: no program reads it, the control port is
    // ConsoleControlPort whatever it holds (the page says so beside it)
    int SpinEdit2() const { return m_spinEdit2; }
    void setSpinEdit2(int port);
    // "启用延时开服务器(分钟)": [system] IsSleepServer
    bool CheckBox2() const { return m_checkBox2; }
    void setCheckBox2(bool on);
    // The delay in minutes: [system] SleepServerCount
    int SpinEdit3() const { return m_spinEdit3; }
    void setSpinEdit3(int minutes);

Q_SIGNALS:
    void IsDisServerIcoChanged(bool on);
    void CBIsMsgChanged(bool on);
    void CbAutoRunChanged(bool on);
    void CBIsDataRunChanged(bool on);
    void IsShowClientCaptionChanged(bool on);
    void CBIsCheckStartChanged(bool on);
    void CBResetChanged(bool on);
    void TimeResetChanged(const QTime& time);
    void CBIsCloseChanged(bool on);
    void DateTime1Changed(const QTime& time);
    void SpinEdit2Changed(int port);
    void CheckBox2Changed(bool on);
    void SpinEdit3Changed(int minutes);

private:
    AutoRunWriter m_autoRun;
    bool m_isDisServerIco = false;
    bool m_cbIsMsg = false;
    bool m_cbAutoRun = false;
    bool m_cbIsDataRun = false;
    bool m_isShowClientCaption = false;
    bool m_cbIsCheckStart = false;
    bool m_cbReset = false;
    QTime m_timeReset{0, 0, 0};
    bool m_cbIsClose = false;
    QTime m_dateTime1{0, 0, 0};
    int m_spinEdit2 = 0;
    bool m_checkBox2 = false;
    int m_spinEdit3 = 0;
};

} // namespace nv::console

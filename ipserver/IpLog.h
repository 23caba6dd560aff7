// The IP server's log view without the widget: the lines of the latest discovery cycle or mail
// check, each "H:mm:ss" (the current time), a full-width colon "：" and the text; every line also
// goes to stderr. writeFile() saves the view as "Log/IpMsg.Msg" (RTF, replaced atomically, capped),
// which the console shows. A form attaches to the two callbacks to show the view.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGlobal>

#include <functional>

namespace nv::ip {

class IpLog
{
public:
    using Clock = std::function<QTime()>;

    explicit IpLog(Clock clock = {});

    void clear();
    // A line of the view, also a line of the program's log at `level` (a failure is a warning).
    void AddLogLine(const QString& text, QtMsgType level = QtInfoMsg);
    QStringList lines() const { return m_lines; }
    // The texts of the lines, without the time and colon (tests, checks).
    QStringList texts() const;

    // AppDir + "Log/IpMsg.Msg"; a missing "Log/" is created. Throws FileError naming the file.
    void writeFile() const;
    static QString FileName();
    // Removes the temporary copies ("IpMsg.Msg.tmp-*") that a write cut short by a kill left in
    // "Log/"; run at start, before any write of this process. Failures are logged, not thrown.
    static void removeLeftovers();

    std::function<void(const QString& line)> onLine;
    std::function<void()> onClear;

private:
    Clock m_clock;
    QStringList m_lines;
};

} // namespace nv::ip

// The IP server's log view and file; see IpLog.h.
#include "ipserver/IpLog.h"

#include "foundation/core/AppDir.h"
#include "foundation/core/FileError.h"
#include "foundation/texts/RtfWriter.h"
#include "ipserver/IpServerLog.h"

#include <QDir>
#include <QFileInfo>

namespace nv::ip {

namespace {
// U+FF1A separates the time from the text. The time itself uses ASCII colons, so the first
// full-width colon is always the separator.
const QString Colon = QStringLiteral("\uFF1A");
}

// An empty clock falls back to the local wall time.
IpLog::IpLog(Clock clock) : m_clock(clock ? std::move(clock) : Clock([] { return QTime::currentTime(); })) {}

void IpLog::clear()
{
    m_lines.clear();
    if (onClear)
        onClear();
}

void IpLog::AddLogLine(const QString& text, QtMsgType level)
{
    // For example, 9:05:03 and "ok" give "9:05:03：ok", because "H" has no leading zero.
    const QString line = m_clock().toString(QStringLiteral("H:mm:ss")) + Colon + text;
    m_lines << line;
    if (level == QtInfoMsg)
        qCInfo(lcIpServer).noquote().nospace() << "NvIpServer: " << line;
    else
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << line;
    if (onLine)
        onLine(line);
}

QStringList IpLog::texts() const
{
    QStringList out;
    for (const QString& l : m_lines)
        out << l.mid(l.indexOf(Colon) + 1);
    return out;
}

QString IpLog::FileName()
{
    return appFile(QStringLiteral("Log/IpMsg.Msg"));
}

void IpLog::removeLeftovers()
{
    const QFileInfo log(FileName());
    QDir folder = log.absoluteDir();
    // The temporary name that a whole-file replacement gives its copy: the file's name, ".tmp-", six letters.
    const QStringList leftovers = folder.entryList({log.fileName() + QStringLiteral(".tmp-??????")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : leftovers) {
        if (!folder.remove(name))
            qCWarning(lcIpServer).noquote().nospace()
                << "NvIpServer: cannot remove the leftover " << folder.filePath(name);
    }
}

void IpLog::writeFile() const
{
    const QString file = FileName();
    const QString folder = QFileInfo(file).absolutePath();
    // mkpath also returns true when the folder already exists.
    if (!QDir().mkpath(folder))
        throw FileError(folder, QStringLiteral("cannot create the folder"));
    // save reports how many of the oldest lines it left out to stay within the cap.
    const int dropped = RtfWriter::save(file, m_lines);
    if (dropped > 0)
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << file << ": the oldest " << dropped
                                                  << " lines left out to keep the file within its cap";
}

} // namespace nv::ip

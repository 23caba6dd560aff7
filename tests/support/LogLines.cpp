// See LogLines.h.
#include "tests/support/LogLines.h"

#include <mutex>

namespace nv::test {

namespace {

std::mutex g_mutex;
QStringList g_lines;

void Collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(g_mutex);
    g_lines.append(message);
}

} // namespace

LogLines::LogLines()
{
    clear();
    m_previous = qInstallMessageHandler(&Collect);
}

LogLines::~LogLines()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogLines::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

QStringList LogLines::matching(const QString& text) const
{
    return lines().filter(text);
}

QStringList LogLines::boxes() const
{
    // The dialogs layer logs an unshown box as "message box not shown (...), answered N: [caption] text".
    QStringList result;
    for (const QString& line : lines()) {
        if (!line.startsWith(QLatin1String("message box not shown")))
            continue;
        result.append(line.mid(line.indexOf(QLatin1String(": [")) + 2));
    }
    return result;
}

void LogLines::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

} // namespace nv::test

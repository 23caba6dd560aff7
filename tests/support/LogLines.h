// The Qt log lines of one test: installed for the object's life, it collects every message (the
// message boxes that nobody can see are logged, so this is how a test reads them back) and passes
// nothing on.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace nv::test {

class LogLines
{
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const;
    // The lines that contain `text`.
    QStringList matching(const QString& text) const;
    // The message boxes shown (logged) so far, as "[caption] text".
    QStringList boxes() const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace nv::test

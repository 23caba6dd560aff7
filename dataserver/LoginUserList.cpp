// Loading and handing out the login-user list.
#include "dataserver/LoginUserList.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/ConnectSettings.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace nv::dataserver {

LoginUserList& LoginUserList::instance()
{
    static LoginUserList list(LoginUsers);
    return list;
}

QStringList LoginUserList::splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(current);
            current.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

QString LoginUserList::loginUserInfo(const QString& fileName)
{
    std::lock_guard lock(m_mutex);
    if (QFileInfo::exists(fileName)) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
        // The tool that writes the list uses the programs' code page; a guess per file would misread
        // Chinese names whose bytes happen to be valid UTF-8.
        m_lines = splitLines(DecodeAnsi(file.readAll()));
    }
    QString text;
    for (const QString& line : m_lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace nv::dataserver

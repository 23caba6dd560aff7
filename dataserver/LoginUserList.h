// The list of logged-in users that every module instance hands out: the lines of "LoginUserList.Bin"
// in the programs' folder (GB18030, the code page of the tills), which some other tool supplies. The file is
// read afresh on each request; when it is absent the last list read stays (empty before the first). A file
// that exists but cannot be read fails the request and keeps the list. One lock guards load and read, so
// concurrent calls never see a half-loaded list.
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

namespace nv::dataserver {

class LoginUserList
{
public:
    // `lines` is the list this object loads and hands out.
    explicit LoginUserList(QStringList& lines) : m_lines(lines) {}

    // The process-wide list, on LoginUsers of the connection settings.
    static LoginUserList& instance();

    // Reloads from `fileName` when it exists, then returns every line followed by CR LF.
    // Throws std::runtime_error naming the file when it exists but cannot be read.
    QString loginUserInfo(const QString& fileName);

    // Splits ANSI text into lines at CR LF, lone CR or lone LF (no empty last line for a final break).
    static QStringList splitLines(const QString& text);

private:
    std::mutex m_mutex;
    QStringList& m_lines;
};

} // namespace nv::dataserver

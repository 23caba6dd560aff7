// The error raised by file operations of the foundation: a settings file that cannot be created or
// written, a folder that is missing. The message always names the file, so whoever catches it can
// tell the user which file to look at; fileName() gives the name on its own.
#pragma once

#include "foundation/core/Error.h"

#include <QString>

namespace nv {

class FileError : public Error
{
public:
    // message() reads "<fileName>: <reason>".
    FileError(const QString& fileName, const QString& reason);

    QString fileName() const { return m_fileName; }
    QString reason() const { return m_reason; }

    // The text of errno value `code` ("No such file or directory"), for building reasons.
    static QString systemText(int code);

private:
    QString m_fileName;
    QString m_reason;
};

} // namespace nv

// File errors that name their file; see FileError.h.
#include "foundation/core/FileError.h"

#include <cstring>

namespace nv {

FileError::FileError(const QString& fileName, const QString& reason)
    : Error(fileName + QStringLiteral(": ") + reason), m_fileName(fileName), m_reason(reason)
{
}

QString FileError::systemText(int code)
{
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

} // namespace nv

// The error of a settings value that a program cannot use: a port that is no port, a database kind
// nobody knows. Its message names the file, the section, the key and the value as stored, so the
// operator can go straight to the line to mend ("/srv/shop/Sys.ini [NvSocket] Port "8990o" is not
// a port (a whole number from 1 to 65535)"). A program that meets it at start-up refuses to start.
#pragma once

#include "foundation/core/Error.h"

#include <QString>

namespace nv {

class SettingsError : public Error
{
public:
    // message() reads `<fileName> [<section>] <key> "<value>" <reason>`.
    SettingsError(const QString& fileName, const QString& section, const QString& key, const QString& value,
                  const QString& reason);

    QString fileName() const { return m_fileName; }
    QString section() const { return m_section; }
    QString key() const { return m_key; }

private:
    QString m_fileName;
    QString m_section;
    QString m_key;
};

} // namespace nv

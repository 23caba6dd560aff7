// The Python interpreter the test peers (pyftpdlib, aiosmtpd) run on: the system's, where
// scripts/deps installs them, rather than whatever "python3" comes first on the path.
#pragma once

#include <QFile>
#include <QString>

inline QString SystemPython()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

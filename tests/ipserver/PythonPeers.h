// Starting the test peers (pyftpdlib, aiosmtpd) on the system's Python, where scripts/deps
// installs them, rather than whatever "python3" comes first on the path. A peer prints its port on
// a line of its own once it listens; a loaded machine may take a while to get there.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

inline QString systemPython()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// Starts the peer and waits for its port line; false with the peer's own output in `why`.
inline bool startPythonPeer(QProcess& process, const QStringList& arguments, int& port, QString& why)
{
    process.start(systemPython(), arguments);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        if (process.canReadLine() || process.waitForReadyRead(1000)) {
            while (process.canReadLine()) {
                bool ok = false;
                port = process.readLine().trimmed().toInt(&ok);
                if (ok && port > 0)
                    return true;
            }
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    why = QStringLiteral("peer did not report its port: ") +
          QString::fromLocal8Bit(process.readAllStandardError().right(2000));
    return false;
}

// A self-signed certificate and key for 127.0.0.1 in one PEM file (the peers' TLS fixture).
inline bool makeFixtureCertificate(const QString& pem)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", pem, "-out", pem});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

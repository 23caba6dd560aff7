// An FTP client over libcurl for the lookup-settings downloads. Straight to the server, never
// through a proxy the environment names (ftp_proxy, ALL_PROXY). Passive mode; explicit TLS (AUTH
// TLS) whenever the server offers it, so the password crosses in the clear only to servers that
// cannot do better; never resumes. A file is received into a temporary file beside the target and
// renamed over it only when the transfer completed: a cut transfer leaves the old local copy.
//
// The server's certificate is checked against the system's store (or a CA file a test gives). A
// failed check is reported on stderr naming the host and the transfer is made again without the
// check: servers that worked in the clear keep working, and the password is still encrypted.
#pragma once

#include "foundation/net/TransferLimits.h"

#include <QString>

namespace nv {

struct FtpAccount
{
    QString host; // host name or address, optionally ":port"
    QString user;
    QString password;
};

class FtpClient
{
public:
    explicit FtpClient(const TransferLimits& limits = {}) : m_limits(limits) {}

    // Downloads `remotePath` (relative to the login folder; a leading '/' makes it absolute) into
    // `localFile`. False with a reason naming the host (never the password) on failure.
    bool download(const FtpAccount& account, const QString& remotePath, const QString& localFile,
                  QString* error) const;

    TransferLimits limits() const { return m_limits; }
    void setLimits(const TransferLimits& limits) { m_limits = limits; }
    // A CA bundle to check certificates against instead of the system's (tests).
    void setCaFile(const QString& file) { m_caFile = file; }

private:
    TransferLimits m_limits;
    QString m_caFile;
};

} // namespace nv

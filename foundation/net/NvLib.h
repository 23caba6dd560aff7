// The maker's account values, which the Windows programs took from a library of the maker: here a
// settings file of our own, "NvLib.ini" in the programs' folder, section "NvLib". It holds the FTP
// account of the lookup-settings downloads, the maker's web address, the three publication hosts of
// the IP server and the mail defaults that used to be built in. It is only read (an operator writes
// it, mode 0600); a missing file or key gives an empty text, so programs start without it and a step
// that needs a value fails at once (NvLibError names the file and key).
//
// Keys: "HttpHost" (FTP host, may carry ":port"), "HttpUserName", "HttpPassword" (scrambled),
// "HttpBoot" (remote folder, a file name is appended directly), "HttpWWW" (scheme and host, no
// trailing slash), "IpPublishHost1".."IpPublishHost3" (host[:port], or a URL base "https://host"),
// "SmtpHost", "SmtpFromAddress", "SmtpFromPass" (scrambled).
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace nv {

class NvLibError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// AppDir + "NvLib.ini".
QString nvLibFileName();
// The key's text (scrambled keys unscrambled); empty when the file or key is missing.
QString nvLibText(const QString& key);
// The same, but an empty value throws NvLibError naming the file and key.
QString requireNvLibText(const QString& key);

QString GetHttpHost();
QString GetHttpUserName();
QString GetHttpPassword();
QString GetHttpBoot();
QString GetHttpWWW();
// The three publication hosts in order (empty entries kept, so "服务器N" stays host N).
QStringList IpPublishHosts();

} // namespace nv

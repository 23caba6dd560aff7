// The shared internet clients and the lookup-settings download routine; see InternetClients.h.
#include "foundation/net/InternetClients.h"

#include "foundation/net/NetLog.h"
#include "foundation/net/NvLib.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace nv {

namespace {

// Bundles the three shared clients so one pointer makes and frees them together.
struct Clients
{
    HttpClient httpGet;
    FtpClient ftp;
    HttpClient http;
};

std::unique_ptr<Clients>& clients()
{
    // A function-local static, so ensure and releaseInternetClients share one pointer; after a
    // reset the next ensure builds a fresh set.
    static std::unique_ptr<Clients> c;
    return c;
}

Clients& ensure()
{
    static std::once_flag curlInit;
    // curl's global set-up runs once per process, before the first client, even if the clients are
    // later released and made again.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!clients())
        clients() = std::make_unique<Clients>();
    return *clients();
}

} // namespace

void createInternetClients()
{
    ensure();
    static bool registered = false;
    // Keeps repeated calls from registering the release with atexit more than once.
    if (!registered) {
        registered = true;
        std::atexit(releaseInternetClients);
    }
}

void releaseInternetClients()
{
    clients().reset();
}

HttpClient& SharedHttp()
{
    return ensure().http;
}

HttpClient& SharedHttpGet()
{
    return ensure().httpGet;
}

FtpClient& SharedFtp()
{
    return ensure().ftp;
}

bool downloadNvLibFile(const QString& remoteName, const QString& localFile)
{
    const FtpAccount account{GetHttpHost(), GetHttpUserName(), GetHttpPassword()};
    if (account.host.isEmpty()) {
        qCWarning(lcNet).noquote().nospace()
            << nvLibFileName() << ": [NvLib] HttpHost is not set; " << remoteName << " not downloaded";
        return false;
    }
    QString error;
    // The boot folder takes the name appended directly: "/cfg/" and "FtpConfig.ini" give
    // "/cfg/FtpConfig.ini".
    if (!SharedFtp().download(account, GetHttpBoot() + remoteName, localFile, &error)) {
        qCWarning(lcNet).noquote().nospace() << error;
        return false;
    }
    return true;
}

} // namespace nv

// The sources of the machine's public address that the discovery cycle asks in turn: the adapter
// list (no router), the router's status page, the maker's fixed lookup scripts, a background
// download of the configured lookup page (after fetching the lookup settings by FTP when they are
// not known yet) and the same page fetched directly. No source throws; each gives an address text
// or an empty one (the cycle checks that a text is a public IPv4 address before using it).
#pragma once

#include "ipserver/BackgroundDownload.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace nv::ip {

class AddressSources
{
public:
    // The machine's IPv4 addresses of interfaces that are up and not the loopback, kernel order.
    using AdapterList = std::function<QStringList()>;

    explicit AddressSources(AdapterList adapters = {});

    // Writes "Log/LocalIP.txt" from the adapter list, then reads it back with the marker
    // `LocalIPFlag`: the first line holding it, the 30 characters after its first ':', and of those
    // only digits and dots.
    QString GetLocalIpFromIpconfig();
    // The router's status page with basic authentication: the window walk after `marker`. False,
    // with `ip` untouched, when the page cannot be had.
    bool GetRouterWanIp(const QString& router, const QString& user, const QString& password,
                        const QString& page, const QString& marker, QString& ip);
    // "/nvsoft/getip.asp" on the second publication host, else "/nvsoft/GetIp.asp" on the third;
    // "[" ... "]". "Setup.ini" [IntelInfo] "IP" keeps the result when it is a public address, else
    // nothing; the text itself is returned for the cycle to judge and log.
    QString GetIpFromFixedScript();
    // The maker's "FtpIp138Config.ini" into "Log/FtpIp138Tmp.ini", then the three lookup settings.
    bool LoadIpLookupConfigByFtp();
    // Counts an attempt, starts the background download up to six times, and parses what the last
    // completed download left (never what a download started now brings).
    void GetIpViaHTTPGet(QString& ip);
    // The background download's completion: a non-blank text is kept; a failed or blank download
    // clears the kept text, so a dead page does not keep yielding an old address.
    void HTTPGetDoneString(const QByteArray& text, bool ok);
    // IpLookupUrl fetched directly; "Setup.ini" as for the fixed script.
    QString GetIpFromConfiguredUrl();

    QString IpLookupUrl;
    QString IpLookupBegin;
    QString IpLookupEnd;
    QByteArray LastHttpGetText;
    int Attempts = 0;
    std::function<void(int attempts)> onAttempt;

    BackgroundDownload& download() { return m_download; }

    // The adapter list of this machine, from getifaddrs.
    static QStringList systemAdapterList();

private:
    QString setupIniAddress(const QByteArray& address);

    AdapterList m_adapters;
    BackgroundDownload m_download;
};

} // namespace nv::ip

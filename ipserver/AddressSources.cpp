// The address sources; see AddressSources.h.
#include "ipserver/AddressSources.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/SettingsFile.h"
#include "foundation/net/InternetClients.h"
#include "foundation/net/NvLib.h"
#include "ipserver/IpServerLog.h"
#include "ipserver/PublicAddress.h"
#include "ipserver/TextRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <exception>

namespace nv::ip {

namespace {

// The base URL of a publication host: "https://..." kept, anything else gets "http://".
QString hostBase(const QString& host)
{
    if (HttpClient::isWebUrl(host))
        return host.endsWith(QLatin1Char('/')) ? host.chopped(1) : host;
    return QStringLiteral("http://") + host;
}

// Blank means every byte is at most 0x20 (a space or a control character), so empty text is blank
// too. Bytes at 0x80 and above count as non-blank because they are compared unsigned.
bool isBlank(const QByteArray& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

} // namespace

// An empty AdapterList falls back to the kernel's list. Completions of the background download are
// bound to HTTPGetDoneString, which is the only place that updates LastHttpGetText from a
// download.
AddressSources::AddressSources(AdapterList adapters)
    : m_adapters(adapters ? std::move(adapters) : AdapterList(&AddressSources::systemAdapterList))
{
    m_download.onDone = [this](const QByteArray& text, bool ok) { HTTPGetDoneString(text, ok); };
}

QStringList AddressSources::systemAdapterList()
{
    QStringList out;
    ifaddrs* list = nullptr;
    // If getifaddrs fails, the result is an empty list and there is nothing to free.
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries with no address, non-IPv4 entries, interfaces that are down and the loopback are
        // all skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP) ||
            (a->ifa_flags & IFF_LOOPBACK))
            continue;
        // INET_ADDRSTRLEN holds the longest dotted IPv4 text plus its terminator.
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        out << QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return out;
}

QString AddressSources::GetLocalIpFromIpconfig()
{
    const QString file = appFile(QStringLiteral("Log/LocalIP.txt"));
    // Written and complete before it is read: the list comes from the kernel, no command runs.
    {
        // The Log folder may not exist yet. QSaveFile writes a temporary copy and replaces the
        // file only on commit. If open fails, whatever file was already there is read below.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            QByteArray text;
            for (const QString& address : m_adapters())
                text += "   IP Address. . . . . . . . . . . . : " + address.toLatin1() + "\r\n";
            out.write(text);
            if (!out.commit())
                qCWarning(lcIpServer).noquote().nospace()
                    << "NvIpServer: cannot write " << file << ": " << out.errorString();
        }
    }
    // With the default marker, each written line matches, so the first adapter's address wins.
    const QString marker = ReadIniString(QString(), QStringLiteral("Ftp"), QStringLiteral("LocalIPFlag"),
                                         QStringLiteral("IP Address. . . . . . . . . ."));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // At most 1 MiB is read. Splitting on '\n' leaves the '\r' of each line, and the digit filter
    // below drops it.
    const QStringList lines = DecodeAnsi(in.read(1024 * 1024)).split(QLatin1Char('\n'));
    QString after;
    for (const QString& line : lines) {
        if (!line.contains(marker))
            continue;
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            after = line.mid(colon + 1, 30);
        // The search stops at the first matching line even when that line has no colon, which
        // leaves the result empty.
        break;
    }
    QString ip;
    // Characters are dropped rather than parsed, so spaces and '\r' disappear.
    for (const QChar c : after)
        if (c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            ip += c;
    return ip;
}

// On success `ip` is overwritten with whatever the window walk yields, even empty text. The cycle
// decides whether that text is usable.
bool AddressSources::GetRouterWanIp(const QString& router, const QString& user, const QString& password,
                                    const QString& page, const QString& marker, QString& ip)
{
    const QString referer = QStringLiteral("http://") + router + QLatin1Char('/');
    HttpRequestSpec request;
    request.url = referer + page;
    request.headers = {
        {"User-Agent",
         "Mozilla/5.0 (Windows; U; Windows NT 6.1 zh-CN; rv:1.9.2.10) Gecko/20100914 Firefox/3.6.10"},
        {"Accept", "text/html,application/xhtml+xml, application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "zh-cn,zh,q=0.5"},
        {"Accept-Charset", "GB2312,utf-8;q=0.7,*;q=0.7"},
        {"Connection", "keep-alive"},
        {"Referer", referer.toUtf8()},
    };
    request.acceptEncoding = "gzip,deflate";
    request.user = user;
    request.password = password;
    // The router is on the shop's own network: its password goes to it and to no proxy.
    request.noProxy = true;
    // perform is synchronous, so the result is used right away.
    const HttpResult result = SharedHttp().perform(request);
    if (!result.ok) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: router status page: " << result.error;
        return false;
    }
    // The marker is encoded to the 8-bit code page so it matches the page's raw bytes, and the
    // found text is decoded back.
    ip = DecodeAnsi(routerWindowWalk(result.body, EncodeAnsi(marker)));
    return true;
}

// The returned text is the untrimmed page text even when it is not a public address, so the cycle
// can log what the page gave. For example, "oops" stores "" and returns "oops". If the write
// throws, the previously stored IP is returned instead, and if that read throws as well, the
// result is empty.
QString AddressSources::setupIniAddress(const QByteArray& address)
{
    const QString setup = appFile(QStringLiteral("Setup.ini"));
    const QString section = QStringLiteral("IntelInfo");
    const QString text = DecodeAnsi(address);
    // The file keeps an address the cycle can use, or nothing: never a page's other text.
    const QString kept = isPublicIpv4(text.trimmed()) ? text.trimmed() : QString();
    // Storing an empty value overwrites any address kept from before.
    try {
        WriteIniString(setup, section, QStringLiteral("IP"), kept);
        return text;
    } catch (const std::exception& e) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << e.what();
        try {
            return ReadIniString(setup, section, QStringLiteral("IP"), QString());
        } catch (const std::exception& e2) {
            qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << e2.what();
            return {};
        }
    }
}

// The first publication host (index 0) is not used here. value() gives an empty host when the list
// is too short, so that try is skipped with a warning.
QString AddressSources::GetIpFromFixedScript()
{
    const QStringList hosts = IpPublishHosts();
    QByteArray text;
    const struct
    {
        QString host;
        const char* path;
        const char* key;
    } tries[] = {{hosts.value(1), "/nvsoft/getip.asp", "IpPublishHost2"},
                 {hosts.value(2), "/nvsoft/GetIp.asp", "IpPublishHost3"}};
    for (const auto& t : tries) {
        if (t.host.isEmpty()) {
            qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << nvLibFileName() << ": [NvLib] "
                                                      << t.key << " is not set; no lookup script there";
            continue;
        }
        // A failed fetch is logged and the next host is tried. The first successful body is taken
        // as it is, even without brackets.
        const HttpResult r = SharedHttp().get(hostBase(t.host) + QLatin1String(t.path));
        if (r.ok) {
            text = r.body;
            break;
        }
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: lookup script: " << r.error;
    }
    // When every try fails, the text is empty and Setup.ini still gets written through
    // setupIniAddress.
    return setupIniAddress(markerRule(text, "[", "]"));
}

// This returns false only when the download fails. A read error still returns true. Because the
// settings are assigned in order, the ones read before the throw are new and the rest keep their
// old values.
bool AddressSources::LoadIpLookupConfigByFtp()
{
    const QString local = appFile(QStringLiteral("Log/FtpIp138Tmp.ini"));
    if (!downloadNvLibFile(QStringLiteral("FtpIp138Config.ini"), local))
        return false;
    try {
        const QString ftp = QStringLiteral("FTP");
        IpLookupUrl = ReadIniString(local, ftp, QStringLiteral("GetIpUrl"), QStringLiteral("A"));
        IpLookupBegin = ReadIniString(local, ftp, QStringLiteral("BeginStr"), QString());
        IpLookupEnd = ReadIniString(local, ftp, QStringLiteral("EndStr"), QString());
    } catch (const std::exception& e) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: " << e.what();
    }
    return true;
}

void AddressSources::GetIpViaHTTPGet(QString& ip)
{
    // The count is raised before any start, so the first call reports 1 to onAttempt.
    ++Attempts;
    if (onAttempt)
        onAttempt(Attempts);
    m_download.setUrl(IpLookupUrl);
    // Each start while one runs does nothing, and no completion can arrive inside this routine:
    // the six starts look at one and the same kept text.
    m_download.start();
    m_download.start();
    for (int round = 0; round < 2 && isBlank(LastHttpGetText); ++round) {
        m_download.start();
        m_download.start();
    }
    // When the kept text is blank, `ip` keeps whatever value the caller passed in.
    if (isBlank(LastHttpGetText))
        return;
    // The text parsed here is the previous completion's text, cut between the encoded begin and
    // end markers.
    ip = DecodeAnsi(markerRule(LastHttpGetText, EncodeAnsi(IpLookupBegin), EncodeAnsi(IpLookupEnd)));
}

// Each completion replaces the kept text, so only the latest download matters.
void AddressSources::HTTPGetDoneString(const QByteArray& text, bool ok)
{
    if (ok && !isBlank(text))
        LastHttpGetText = text;
    else
        LastHttpGetText.clear();
}

// This is a synchronous fetch that uses neither the background download nor LastHttpGetText. A
// failure returns empty without touching Setup.ini.
QString AddressSources::GetIpFromConfiguredUrl()
{
    const HttpResult r = SharedHttp().get(IpLookupUrl);
    if (!r.ok) {
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: configured lookup page: " << r.error;
        return {};
    }
    return setupIniAddress(markerRule(r.body, EncodeAnsi(IpLookupBegin), EncodeAnsi(IpLookupEnd)));
}

} // namespace nv::ip

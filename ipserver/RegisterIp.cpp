// The publication request; see RegisterIp.h.
#include "ipserver/RegisterIp.h"

#include "foundation/core/AnsiText.h"
#include "foundation/net/InternetClients.h"
#include "foundation/net/NvLib.h"
#include "ipserver/IpServerLog.h"
#include "ipserver/TextRules.h"

namespace nv::ip {

// Both values are converted to the code page before form encoding, so the host receives code-page
// bytes and not UTF-8.
QByteArray registerIpBody(const QString& name, const QString& data)
{
    return "filename=" + encodeFormValue(EncodeAnsi(name)) + "&ipaddr=" + encodeFormValue(EncodeAnsi(data)) +
           "&";
}

bool RegisterIp(const QString& host, const QString& data, const QString& name)
{
    if (host.isEmpty()) {
        qCWarning(lcIpServer).noquote().nospace()
            << "NvIpServer: " << nvLibFileName()
            << ": a publication host ([NvLib] IpPublishHost1..3) is not set";
        return false;
    }
    const QString base = HttpClient::isWebUrl(host)
                             ? (host.endsWith(QLatin1Char('/')) ? host.chopped(1) : host)
                             : QStringLiteral("http://") + host;
    HttpRequestSpec request;
    request.method = "POST";
    request.url = base + QStringLiteral("/NVSOFT/RegIP.asp?action=ok");
    request.headers = {{"Referer", QByteArray(base.toUtf8() + "/nvsoft/RegIP.asp")},
                       {"User-Agent", " Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; CIBA)"},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = registerIpBody(name, data);
    const HttpResult result = SharedHttp().perform(request);
    if (!result.ok)
        qCWarning(lcIpServer).noquote().nospace() << "NvIpServer: publication: " << result.error;
    return result.ok;
}

} // namespace nv::ip

// Host names and addresses through the resolver and the interface list; see HostNames.h.
#include "foundation/core/HostNames.h"

#include "foundation/core/FileError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <stdexcept>
#include <unistd.h>

namespace nv {
namespace {

QString dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

// First IPv4 address of `host`, or empty; `error` gets the resolver's text.
QString resolve(const QString& host, QString* error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Asking for stream sockets gives one entry per address instead of one per socket type.
    const int rc = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result);
    if (rc != 0) {
        if (error)
            *error = QString::fromLocal8Bit(::gai_strerror(rc));
        return {};
    }
    QString address;
    // The loop stops at the first IPv4 entry; later addresses are ignored.
    for (const addrinfo* p = result; p && address.isEmpty(); p = p->ai_next) {
        if (p->ai_family == AF_INET)
            address = dotted(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
    }
    ::freeaddrinfo(result);
    if (address.isEmpty() && error)
        *error = QStringLiteral("no IPv4 address");
    return address;
}

QString firstInterfaceAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString address;
    for (const ifaddrs* p = list; p && address.isEmpty(); p = p->ifa_next) {
        // Interfaces without an address, down ones, and the loopback are skipped; the first that
        // is left in the list's order wins.
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && (p->ifa_flags & IFF_UP) &&
            !(p->ifa_flags & IFF_LOOPBACK))
            address = dotted(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
    return address;
}

} // namespace

QString GetComputerNameText()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is kept back so the zeroed buffer stays terminated even when gethostname truncates
    // the name.
    if (::gethostname(name, sizeof name - 1) != 0)
        throw std::runtime_error(FileError::systemText(errno).toStdString());
    return QString::fromLocal8Bit(name);
}

QString GetLocalIp()
{
    const QString name = GetComputerNameText();
    const QString address = resolve(name, nullptr);
    // A host name that resolves to the loopback says nothing about the network; prefer an interface.
    if (!address.isEmpty() && !address.startsWith(QLatin1String("127.")))
        return address;
    const QString fromInterface = firstInterfaceAddress();
    return fromInterface.isEmpty() ? address : fromInterface;
}

QString HostToIp(const QString& host)
{
    QString error;
    // Blanks around the host are trimmed before the lookup; the message quotes the host as given,
    // with the resolver's text or "no IPv4 address".
    const QString address = resolve(host.trimmed(), &error);
    if (address.isEmpty())
        throw std::runtime_error(QString("cannot resolve host \"" + host + "\": " + error).toStdString());
    return address;
}

} // namespace nv

// The public-address check; see PublicAddress.h.
#include "ipserver/PublicAddress.h"

#include "ipserver/EchoProber.h"

#include <QStringList>

namespace nv::ip {

namespace {

// first is the range's base address with all host bits zero; prefix is its length in bits; what is
// the reason shown in the log view.
struct Range
{
    quint32 first;
    int prefix;
    const char16_t* what;
};

// Ranges that are never the machine's address on the internet.
constexpr Range NotPublic[] = {
    {0x00000000, 8, u"本网络地址 0.0.0.0/8"},          {0x0A000000, 8, u"私有地址 10.0.0.0/8"},
    {0x64400000, 10, u"运营商共享地址 100.64.0.0/10"}, {0x7F000000, 8, u"环回地址 127.0.0.0/8"},
    {0xA9FE0000, 16, u"链路本地地址 169.254.0.0/16"},  {0xAC100000, 12, u"私有地址 172.16.0.0/12"},
    {0xC0A80000, 16, u"私有地址 192.168.0.0/16"},      {0xE0000000, 4, u"组播地址 224.0.0.0/4"},
    {0xF0000000, 4, u"保留地址 240.0.0.0/4"},
};

} // namespace

bool isPublicIpv4(const QString& text, QString* why)
{
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!isDottedIpv4(text))
        return refuse(QStringLiteral("不是IPv4地址"));
    quint32 address = 0;
    for (const QString& part : text.split(QLatin1Char('.')))
        address = address << 8 | part.toUInt();
    for (const Range& r : NotPublic) {
        const quint32 mask = ~quint32(0) << (32 - r.prefix);
        if ((address & mask) == r.first)
            return refuse(QString::fromUtf16(r.what));
    }
    return true;
}

} // namespace nv::ip

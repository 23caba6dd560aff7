// Which texts the IP server takes as the machine's public address: the edges of every range that
// never routes on the internet, and the forms of text that are no address at all.
#include "ipserver/PublicAddress.h"

#include <gtest/gtest.h>

using namespace nv::ip;

// Checks isPublicIpv4 against a table of texts. Each non-routable range appears at its first and
// last address and at the addresses just outside it, alongside malformed forms. A public text must
// return true and leave the reason argument untouched. Any other text must return false and write
// exactly the label given for its range, or the not-IPv4 label. Leading zeros, a missing or extra
// part, a part over 255, a sign, a leading space, an empty string and a full-width digit are all
// refused.
TEST(PublicAddress, EdgesOfEveryRangeAndForm)
{
    // The empty string marks the public cases.
    const QString publicAddress;
    const QString notIpv4 = QStringLiteral("不是IPv4地址");
    const QString thisNet = QStringLiteral("本网络地址 0.0.0.0/8");
    const QString private10 = QStringLiteral("私有地址 10.0.0.0/8");
    const QString shared = QStringLiteral("运营商共享地址 100.64.0.0/10");
    const QString loopback = QStringLiteral("环回地址 127.0.0.0/8");
    const QString linkLocal = QStringLiteral("链路本地地址 169.254.0.0/16");
    const QString private172 = QStringLiteral("私有地址 172.16.0.0/12");
    const QString private192 = QStringLiteral("私有地址 192.168.0.0/16");
    const QString multicast = QStringLiteral("组播地址 224.0.0.0/4");
    const QString reserved = QStringLiteral("保留地址 240.0.0.0/4");
    const struct
    {
        const char* text;
        QString why; // empty: public
    } cases[] = {
        {"0.0.0.0", thisNet},
        {"0.255.255.255", thisNet},
        {"1.0.0.0", publicAddress},
        {"9.255.255.255", publicAddress},
        {"10.0.0.0", private10},
        {"10.255.255.255", private10},
        {"11.0.0.0", publicAddress},
        {"100.63.255.255", publicAddress},
        {"100.64.0.0", shared},
        {"100.127.255.255", shared},
        {"100.128.0.0", publicAddress},
        {"126.255.255.255", publicAddress},
        {"127.0.0.0", loopback},
        {"127.255.255.255", loopback},
        {"128.0.0.0", publicAddress},
        {"169.253.255.255", publicAddress},
        {"169.254.0.0", linkLocal},
        {"169.254.255.255", linkLocal},
        {"169.255.0.0", publicAddress},
        {"172.15.255.255", publicAddress},
        {"172.16.0.0", private172},
        {"172.31.255.255", private172},
        {"172.32.0.0", publicAddress},
        {"192.167.255.255", publicAddress},
        {"192.168.0.0", private192},
        {"192.168.255.255", private192},
        {"192.169.0.0", publicAddress},
        {"223.255.255.255", publicAddress},
        {"224.0.0.0", multicast},
        {"239.255.255.255", multicast},
        {"240.0.0.0", reserved},
        {"255.255.255.255", reserved},
        // Forms: a part with a leading zero reads as octal to some readers (061 is 49).
        {"61.1.2.0", publicAddress},
        {"061.001.002.003", notIpv4},
        {"61.1.2.03", notIpv4},
        {"61.1.2.00", notIpv4},
        {"61.1.2", notIpv4},
        {"61.1.2.3.4", notIpv4},
        {"61.1.2.256", notIpv4},
        {"61.1.2.+3", notIpv4},
        {" 61.1.2.3", notIpv4},
        {"", notIpv4},
        {"６1.1.2.3", notIpv4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString why = QStringLiteral("<unset>");
        // The reason is preset to "<unset>" so that the test can tell whether the function wrote
        // it.
        EXPECT_EQ(isPublicIpv4(QString::fromUtf8(c.text), &why), c.why.isEmpty());
        EXPECT_EQ(why, c.why.isEmpty() ? QStringLiteral("<unset>") : c.why);
    }
}

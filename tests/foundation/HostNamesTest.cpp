// Computer name and address lookups, without traffic beyond this machine.
#include "foundation/core/HostNames.h"

#include <QHostAddress>

#include <gtest/gtest.h>

// Only loopback and the reserved ".invalid" domain are resolved, so no outside traffic is needed.
// GetLocalIp may be empty, or else must be IPv4. A name that does not resolve throws
// runtime_error.
TEST(HostNames, NamesAndAddresses)
{
    EXPECT_FALSE(nv::GetComputerNameText().isEmpty());
    const QString local = nv::GetLocalIp();
    EXPECT_TRUE(local.isEmpty() || QHostAddress(local).protocol() == QAbstractSocket::IPv4Protocol)
        << local.toStdString();
    EXPECT_EQ(nv::HostToIp("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(nv::HostToIp("localhost"), "127.0.0.1");
    EXPECT_THROW(nv::HostToIp("no-such-host.invalid"), std::runtime_error);
}

// The socket connection a program installs: without one the "client" kind of the data module fails
// with a message saying what is missing (no crash); with ComSocketConnection installed it reaches the
// pooler of the user's kind through the call layer, and a pooler that is not there is reported by name.
#include "dataclient/ComSocketConnection.h"
#include "foundation/core/ConnectSettings.h"
#include "foundation/core/ProgramLog.h"
#include "foundation/data/DataMessages.h"
#include "foundation/data/TDmPulic.h"

#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <mutex>

using namespace nv;

namespace {

class SocketConnectionInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetConnectSettings();
        setSocketConnectionFactory({});
        setDataMessageHandler([this](int kind, const QString& text) {
            std::lock_guard lock(m_mutex);
            m_messages << QString::number(kind) + QLatin1Char(':') + text;
        });
        m_log.setStderr(false);
        m_log.setWindow([this](QtMsgType, const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        });
    }
    void TearDown() override
    {
        setDataMessageHandler({});
        setSocketConnectionFactory({});
        resetConnectSettings();
    }
    QString logText()
    {
        std::lock_guard lock(m_mutex);
        return m_lines.join(QLatin1Char('\n'));
    }
    QStringList messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    ProgramLog m_log;
    std::mutex m_mutex;
    QStringList m_lines, m_messages;
};

} // namespace

TEST_F(SocketConnectionInstall, WithoutAnInstalledKindTheClientConnectFailsSayingWhy)
{
    ConnectRec.ClientHost = QStringLiteral("127.0.0.1");
    ConnectRec.Port = QStringLiteral("899");
    TDmPulic module(false);
    EXPECT_FALSE(module.ConnectDatabase(QStringLiteral("client")));
    EXPECT_FALSE(ConnectRec.DbOnline);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("1:连接远程服务器失败，请重新尝试！")});
    EXPECT_TRUE(logText().contains(QStringLiteral("installed no socket connection")))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("NvsoftMisServer.NVMisPooler"))) << logText().toStdString();
}

TEST_F(SocketConnectionInstall, InstalledKindReachesTheCallLayer)
{
    ComSocketConnection::install();
    std::unique_ptr<SocketConnection> made = newSocketConnection();
    EXPECT_NE(dynamic_cast<ComSocketConnection*>(made.get()), nullptr);

    // A listener that is closed again: the port is free, so the call layer's connect is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    ConnectRec.ClientHost = QStringLiteral("127.0.0.1");
    ConnectRec.Port = QString::number(port);
    UserRec.UserKind = QStringLiteral("Pos");
    TDmPulic module(false);
    EXPECT_FALSE(module.ConnectDatabase(QStringLiteral("client")));
    EXPECT_NE(dynamic_cast<ComSocketConnection*>(module.Scn()), nullptr);
    EXPECT_FALSE(logText().contains(QStringLiteral("installed no socket connection")))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("NvsoftPosServer.NVPosPooler"))) << logText().toStdString();
}

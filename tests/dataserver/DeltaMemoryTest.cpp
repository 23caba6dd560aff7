// Large deltas against a real server process, through NvSocket and straight at the server's port,
// with the server's memory read from /proc (its peak resident size, reset before each call). The
// deltas are the cheapest a peer can send: rows of one nil cell, three bytes a row, tens of bytes
// each once decoded. With a wrong password the call is answered False at once and the server holds
// no more than the frame and one copy of it; with the right one the delta fails past the call's
// decoding budget, with a message saying so and a line in the operation log, and the server's peak
// grows by at most eight times the frame. A delta within the budget is stored after all that.
#include "DataServerProcess.h"
#include "comserver/ClientConnection.h"
#include "comserver/IniRegistryStore.h"
#include "dataserver/ServerBuild.h"
#include "foundation/core/PassScramble.h"
#include "foundation/data/DataPacket.h"
#include "tests/support/ProcStatus.h"
#include "tests/support/RelayProcess.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempAppDir.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::dataserver;

namespace {

const QString kPassword = QStringLiteral("pw");
const qint64 kMiB = qint64(1) << 20;

enum class Road
{
    ThroughNvSocket,
    StraightAtTheServer
};

// A delta of inserted rows of one Integer field, every cell nil, filling about `bytes` bytes.
QByteArray nilCellsDelta(qint64 bytes)
{
    const quint32 rows = quint32((bytes - 64) / 3);
    QByteArray count(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        count[i] = char(rows >> (24 - 8 * i));
    QByteArray out;
    out.reserve(bytes);
    out += QByteArray("\x83\xa6"
                      "fields\x91\x82\xa4name\xa2id\xa4type\x03\xa4rows\xdd");
    out += count;
    for (quint32 r = 0; r < rows; ++r)
        out += QByteArray::fromRawData("\x91\xc0", 2);
    out += QByteArray("\xa6states\xdd", 8);
    out += count;
    out += QByteArray(rows, char(RowState::Inserted));
    return out;
}

class DeltaMemory : public ::testing::TestWithParam<Road>
{
protected:
    void SetUp() override
    {
        dir.writeFile("Sys.ini", QStringLiteral("[DataBase]\r\nUserSqlType=sqlite\r\nPass=%1\r\n")
                                     .arg(EncodePass(kPassword))
                                     .toUtf8());
        dir.writeFile("Log/Oper_Log.txt", {}); // the operation log switched on
        for (const char* name : {"Master", "Shop"})
            test::CreateSqliteDatabase(dir.file(QStringLiteral("Data/%1.db").arg(name)),
                                       {"create table sales(id int, amount float)"});
        const ServerBuild& b = dataServerBuild();
        quint16 port = 0;
        if (GetParam() == Road::ThroughNvSocket)
            port = relay.start(dir.copyProgram("NvSocket"), {}, dir.path());
        ASSERT_TRUE(test::StartDataServer(server, dir, b));
        if (GetParam() == Road::StraightAtTheServer) {
            com::IniRegistryStore registry(dir.file(QStringLiteral("Registry.ini")));
            port = registry.value(QStringLiteral("CLSID\\") + b.poolerClsid, QStringLiteral("Endpoint"))
                       .section(QLatin1Char(':'), -1)
                       .toUShort();
        }
        ASSERT_NE(port, 0);
        com::ClientConnection::Options options;
        options.callTimeoutMs = 60000;
        client.connect("127.0.0.1", port, b.poolerClsid, b.poolerProgId, options);
        // The code paths of a delta run once before anything is measured.
        ASSERT_EQ(applyDelta(kPassword, smallDelta(1)).result, QVariant(true));
    }

    static QByteArray smallDelta(int id)
    {
        DataPacket delta({{"id", FieldType::Integer, 0, 0}, {"amount", FieldType::Float, 0, 0}}, true);
        delta.addRow(RowState::Inserted, {id, 2.5});
        return delta.toBytes();
    }

    com::CallResult applyDelta(const QString& password, const QByteArray& delta)
    {
        return client.call("ApplyUpdateDelta",
                           QVariantList{QVariant(QStringLiteral("Shop/") + password), QVariant(delta),
                                        QVariant(QStringLiteral("sales")), QVariant(QStringLiteral("id")),
                                        QVariant(QString()), QVariant(QString())});
    }

    struct Measured
    {
        com::CallResult result;
        qint64 peakGrowth = 0; // bytes the server's peak resident size rose above its size before
        qint64 ms = 0;
    };

    // One call, with the server's peak resident size reset before it.
    Measured measure(const std::function<com::CallResult()>& call)
    {
        const qint64 pid = server.process().processId();
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        EXPECT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1) << "cannot reset the peak";
        clear.close();
        const qint64 before = test::procStatusField(pid, "VmRSS:");
        QElapsedTimer timer;
        timer.start();
        Measured m;
        m.result = call();
        m.ms = timer.elapsed();
        m.peakGrowth = (test::procStatusField(pid, "VmHWM:") - before) * 1024;
        return m;
    }

    qint64 storedRows()
    {
        return test::SqliteRows(dir.file("Data/Shop.db"), "select count(*) from sales")
            .value(0)
            .value(0)
            .toLongLong();
    }

    test::TempAppDir dir;
    test::RelayProcess relay;
    test::ProgramProcess server;
    com::ClientConnection client;
};

// Frames of 16 and 32 MiB: large enough that a decoding of tens of bytes per byte shows (a wrong
// password used to take the server past 30 times the frame), small enough for a loaded machine.
const qint64 kFrames[] = {16 * kMiB, 32 * kMiB};

} // namespace

INSTANTIATE_TEST_SUITE_P(Roads, DeltaMemory,
                         ::testing::Values(Road::ThroughNvSocket, Road::StraightAtTheServer),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param == Road::ThroughNvSocket ? "ThroughNvSocket"
                                                                        : "StraightAtTheServer";
                         });

TEST_P(DeltaMemory, AWrongPasswordIsAnsweredAtOnceHoldingTheFrameAndOneCopyAtMost)
{
    for (const qint64 frame : kFrames) {
        SCOPED_TRACE(frame);
        const QByteArray delta = nilCellsDelta(frame);
        const Measured single = measure([&] { return applyDelta(QStringLiteral("wrong"), delta); });
        ASSERT_TRUE(single.result.succeeded()) << single.result.error.description.toStdString();
        EXPECT_EQ(single.result.result, QVariant(false));
        EXPECT_LE(single.peakGrowth, 2 * frame + 16 * kMiB) << single.peakGrowth / kMiB << " MiB";
        // Sending the frame is most of it; decoding it took tens of seconds.
        EXPECT_LT(single.ms, 20000);
        // Both deltas of a master and its detail, half the frame each.
        const QByteArray half = nilCellsDelta(frame / 2);
        const Measured pair = measure([&] {
            return client.call("ApplyupdateMD",
                               QVariantList{QVariant(QStringLiteral("Shop/wrong")), QVariant(half),
                                            QVariant(QStringLiteral("sales")), QVariant(QStringLiteral("id")),
                                            QVariant(half), QVariant(QStringLiteral("sales")),
                                            QVariant(QStringLiteral("id")), QVariant(QString()),
                                            QVariant(QString())});
        });
        ASSERT_TRUE(pair.result.succeeded()) << pair.result.error.description.toStdString();
        EXPECT_EQ(pair.result.result, QVariant(false));
        EXPECT_LE(pair.peakGrowth, 2 * frame + 16 * kMiB) << pair.peakGrowth / kMiB << " MiB";
    }
    EXPECT_EQ(storedRows(), 1);
}

TEST_P(DeltaMemory, PastTheCallsDecodingBudgetADeltaFailsSayingSoAndThePeakStaysWithinEightFrames)
{
    for (const qint64 frame : kFrames) {
        SCOPED_TRACE(frame);
        const QByteArray delta = nilCellsDelta(frame);
        const Measured m = measure([&] { return applyDelta(kPassword, delta); });
        EXPECT_FALSE(m.result.succeeded());
        const QString message = m.result.error.description;
        EXPECT_TRUE(message.contains("more than the 64.0 MiB one call may decode")) << message.toStdString();
        EXPECT_LE(m.peakGrowth, 8 * frame) << m.peakGrowth / kMiB << " MiB";
    }
    const QString log = QString::fromUtf8(dir.readFile("Log/Oper_Log.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("Delta (%1 bytes) refused: data packet: the packet is refused: "
                                            "decoding it needs more than the 64.0 MiB one call may decode")
                                 .arg(nilCellsDelta(kFrames[0]).size())))
        << log.toStdString();
    EXPECT_EQ(storedRows(), 1) << "nothing of a refused delta is stored";
    // The room of the refused calls is back: a delta within the budget is stored.
    EXPECT_EQ(applyDelta(kPassword, smallDelta(2)).result, QVariant(true));
    EXPECT_EQ(storedRows(), 2);
}

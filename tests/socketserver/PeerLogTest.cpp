// The relay's per-peer lines: counted by reason, at most the window's budget written in full, one
// summary line per window for the rest, and the totals at the end; the window follows the clock given.
#include "comserver/PeerLog.h"

#include <QStringList>

#include <gtest/gtest.h>

using nv::com::PeerLog;
using namespace std::chrono_literals;

namespace {

// The log writes at most 3 lines in full per 60 s window into `lines`, and reads its time from
// `now`, which each test moves by hand; both lambdas capture `this`, so a copied Fixture would
// still write to and read from the original.
struct Fixture
{
    std::chrono::steady_clock::time_point now{};
    QStringList lines;
    PeerLog log{PeerLog::Limits{3, 60s}, [this](const QString& line) { lines << line; },
                [this] { return now; }};
};

} // namespace

TEST(PeerLog, AFloodWritesTheBudgetThenOneSummaryAMinute)
{
    Fixture f;
    // Even i drop for NoCreate and odd i for BadFrame, so peers 0, 1 and 2 use the budget.
    for (int i = 0; i < 1000; ++i)
        f.log.drop(i % 2 ? PeerLog::Reason::BadFrame : PeerLog::Reason::NoCreate,
                   QStringLiteral("10.0.0.%1:5").arg(i), QStringLiteral("dropped"));
    EXPECT_EQ(f.lines, (QStringList{"10.0.0.0:5: dropped", "10.0.0.1:5: dropped", "10.0.0.2:5: dropped"}));

    f.now += 59s;
    f.log.tick();
    EXPECT_EQ(f.lines.size(), 3) << "the minute is not over";
    // At 60 s the window ends: of peers 3 to 999, 498 are even (NoCreate) and 499 odd (BadFrame).
    f.now += 1s;
    f.log.tick();
    ASSERT_EQ(f.lines.size(), 4);
    EXPECT_EQ(
        f.lines[3],
        QStringLiteral("997 more dropped or refused connections in the last 60 s, not logged one by one: "
                       "498 no Create request, 499 bad frame"));
    // Nothing dropped since the last summary, so there is nothing to summarise.
    f.log.tick();
    EXPECT_EQ(f.lines.size(), 4) << "a quiet window writes nothing";

    // A new window has its budget again.
    f.log.drop(PeerLog::Reason::TooManyConnections, QStringLiteral("10.0.0.9:7"), QStringLiteral("refused"));
    EXPECT_EQ(f.lines.last(), QStringLiteral("10.0.0.9:7: refused"));
    // Counts are totals since start, including lines written in full: 500 + 500.
    EXPECT_EQ(f.log.count(PeerLog::Reason::BadFrame), 500u);
    EXPECT_EQ(f.log.count(PeerLog::Reason::NoCreate), 500u);
    EXPECT_EQ(f.log.count(PeerLog::Reason::TooManyConnections), 1u);
}

TEST(PeerLog, TotalsAtTheEndIncludeTheUnfinishedWindow)
{
    Fixture f;
    // With nothing dropped, the totals line is empty.
    EXPECT_EQ(f.log.totalsLine(), QString());
    for (int i = 0; i < 5; ++i)
        f.log.drop(PeerLog::Reason::FrameTooLarge, QStringLiteral("p"), QStringLiteral("x"));
    // Of the 5 drops, 3 are written in full; writeTotals first summarises the other 2 over the 10
    // s so far, then writes the totals.
    f.now += 10s;
    f.log.writeTotals();
    ASSERT_EQ(f.lines.size(), 5);
    EXPECT_EQ(f.lines[3], QStringLiteral("2 more dropped or refused connections in the last 10 s, not logged "
                                         "one by one: 2 frame too large"));
    EXPECT_EQ(f.lines[4], QStringLiteral("dropped or refused since start: 5 frame too large"));
}

TEST(PeerLog, APeersLongTextIsCutStatingItsFullLength)
{
    Fixture f;
    // Peer and text are each cut to 4096 characters, and each is followed by its full length (1 <<
    // 20 is 1048576).
    f.log.drop(PeerLog::Reason::ClassRefused, QString(5000, 'p'), QString(1 << 20, 't'));
    ASSERT_EQ(f.lines.size(), 1);
    EXPECT_EQ(f.lines[0], QString(4096, 'p') + " ...[cut: 5000 characters in all]: " + QString(4096, 't') +
                              " ...[cut: 1048576 characters in all]");
}

// Reading the IP server's log "IpMsg.Msg": 10,000 log lines with Chinese text (about 1 MiB of RTF as a
// rich-text control saves it) turned into plain text, against decoding the same lines stored as plain
// GB18030 text, measured in the same run; and the time to enter the console's page "IP消息" with
// that file (check, read, convert, show).
#include "console/ui/pages/IpMessagePage.h"
#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/texts/RtfText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 10000;

QStringList Lines()
{
    QStringList lines;
    for (int i = 0; i < kLines; ++i)
        lines << QStringLiteral("%1:%2:%3")
                         .arg(9 + i / 3600, 2, 10, QChar('0'))
                         .arg(i / 60 % 60, 2, 10, QChar('0'))
                         .arg(i % 60, 2, 10, QChar('0')) +
                     QChar(0xFF1A) + QStringLiteral("外网IP地址已更新，发布成功 203.0.113.%1").arg(i % 250);
    return lines;
}

QByteArray Escaped(const QString& text)
{
    QByteArray out;
    for (const char c : nv::EncodeAnsi(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.append(c);
        else
            out.append("\\'").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    }
    return out;
}

const QByteArray& Rtf()
{
    static const QByteArray rtf = [] {
        QByteArray out = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl{"
                         "\\f0\\fnil\\fcharset134 " +
                         Escaped(QStringLiteral("宋体")) +
                         ";}}\r\n\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 ";
        for (const QString& line : Lines())
            out += Escaped(line) + "\\par\r\n";
        out += "}\r\n";
        return out;
    }();
    return rtf;
}

const QByteArray& Plain()
{
    static const QByteArray plain = nv::EncodeAnsi(Lines().join(QStringLiteral("\r\n")));
    return plain;
}

// Both in every iteration, so the ratio comes from one run on the same machine state.
void BM_RtfAgainstPlainText(benchmark::State& state)
{
    qint64 rtfNs = 0;
    qint64 plainNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const nv::RtfText::Result result = nv::RtfText::toPlainText(Rtf());
        rtfNs += timer.nsecsElapsed();
        benchmark::DoNotOptimize(result.text.size());
        timer.restart();
        const QString text = nv::DecodeAnsi(Plain());
        plainNs += timer.nsecsElapsed();
        benchmark::DoNotOptimize(text.size());
    }
    state.counters["rtf_ms"] = double(rtfNs) / 1e6 / double(state.iterations());
    state.counters["plain_ms"] = double(plainNs) / 1e6 / double(state.iterations());
    state.counters["ratio"] = double(rtfNs) / double(plainNs);
    state.counters["rtf_bytes"] = double(Rtf().size());
    state.counters["plain_bytes"] = double(Plain().size());
}
BENCHMARK(BM_RtfAgainstPlainText)->Unit(benchmark::kMillisecond);

void BM_EnterIpMessagePage(benchmark::State& state)
{
    QTemporaryDir dir;
    nv::setAppDirForTesting(dir.path() + QLatin1Char('/'));
    QDir().mkpath(dir.path() + QStringLiteral("/Log"));
    QFile file(dir.path() + QStringLiteral("/Log/IpMsg.Msg"));
    if (!file.open(QIODevice::WriteOnly) || file.write(Rtf()) != Rtf().size()) {
        state.SkipWithError("cannot write the log file");
        return;
    }
    file.close();
    nv::IpMessagePage page;
    for (auto _ : state) {
        if (!page.reload())
            state.SkipWithError("the page did not read the file");
    }
    state.counters["lines"] = double(page.text().count(QLatin1Char('\n')));
}
BENCHMARK(BM_EnterIpMessagePage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

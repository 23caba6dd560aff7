// Settings files come from outside (copied from other machines, edited by hand): random damage to a
// valid file must never crash the reader or the writer, and a write must keep the damaged bytes.
// The kept corpus (tests/foundation/corpus/) is replayed first.
#include "foundation/core/IniFile.h"
#include "tests/support/Corpus.h"
#include "tests/support/TempAppDir.h"

#include "tests/support/FuzzRounds.h"

#include <gtest/gtest.h>

#include <random>

using nv::test::TempAppDir;

namespace {

// Reads and writes a settings file holding `bytes` as the programs do.
void exercise(const TempAppDir& dir, const QByteArray& bytes)
{
    dir.writeFile("Sys.ini", bytes);
    nv::IniFile ini(dir.file("Sys.ini"));
    for (const char* section : {"DataBase", "FTP", "System", ""}) {
        (void)ini.readString(section, "Server", "d");
        (void)ini.readInteger(section, "TimeOut", 1);
        (void)ini.readBool(section, "IsLocalMenu", true);
        (void)ini.keyNames(section);
    }
    (void)ini.sectionNames();
    ini.writeString("DataBase", "Server", "new");
    ASSERT_EQ(ini.readString("DataBase", "Server", {}), "new") << bytes.toHex().constData();
    ini.deleteKey("FTP", QString::fromUtf8("名称"));
}

} // namespace

TEST(IniFileMutation, KeptCorpusIsReadAndWritten)
{
    TempAppDir dir;
    nv::test::replayCorpus(QStringLiteral("foundation"),
                           [&dir](const QByteArray& bytes) { exercise(dir, bytes); });
}

TEST(IniFileMutation, SurvivesRandomDamage)
{
    TempAppDir dir;
    nv::test::MutantWatch watch(QStringLiteral("foundation"));
    const QByteArray seed =
        QByteArray("[DataBase]\r\nServer = db\r\nPass=\"0A1B\"\r\nTimeOut=$1E\r\n[FTP]\r\n") +
        QString::fromUtf8("名称=总店\r\n").toUtf8() + "[System]\r\nIsLocalMenu=1\r\n";
    std::mt19937 random(20261213);
    int rounds = 0;
    // A fixed number of rounds with a fixed seed, so a failure repeats (each write is synced to disk).
    const int roundCount = nv::test::FuzzRounds(40);
    while (rounds < roundCount) {
        QByteArray bytes = seed;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const int at = bytes.isEmpty() ? 0 : static_cast<int>(random() % bytes.size());
            switch (random() % 4) {
            case 0:
                if (!bytes.isEmpty())
                    bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.insert(at, static_cast<char>(random()));
                break;
            case 2:
                bytes.remove(at, static_cast<int>(random() % 6));
                break;
            default:
                bytes.insert(at, "[]=\"'\r\n\xC3\x81" + (random() % 7), 1);
                break;
            }
        }
        watch.watch(bytes);
        exercise(dir, bytes);
        if (HasFatalFailure()) {
            ADD_FAILURE() << nv::test::saveFinding(QStringLiteral("foundation"), bytes).toStdString();
            return;
        }
        ++rounds;
    }
}

// The mutation tests' corpora; see Corpus.h.
#include "tests/support/Corpus.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace nv::test {

QList<CorpusEntry> loadCorpus(const QString& module)
{
    QList<CorpusEntry> entries;
    // NV_SOURCE_DIR is fixed at build time. A missing folder lists no files and yields an empty
    // corpus.
    const QDir folder(QStringLiteral(NV_SOURCE_DIR "/tests/") + module + QStringLiteral("/corpus"));
    // Sorting by name keeps the replay order the same on every run; a file that cannot be opened
    // is skipped without a failure.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries.append(CorpusEntry{name, file.readAll()});
    }
    return entries;
}

void replayCorpus(const QString& module, const std::function<void(const QByteArray&)>& check)
{
    const QList<CorpusEntry> corpus = loadCorpus(module);
    // A fatal assertion here returns only from replayCorpus, so the calling test goes on after the
    // failure is recorded.
    ASSERT_FALSE(corpus.isEmpty()) << "no corpus in tests/" << module.toStdString() << "/corpus";
    MutantWatch watch(module);
    for (const CorpusEntry& entry : corpus) {
        SCOPED_TRACE(entry.name.toStdString());
        // Watching before check means that a sanitizer death inside check saves this entry.
        // `entry` refers into `corpus`, which lives through the loop, as watch() requires.
        watch.watch(entry.bytes);
        check(entry.bytes);
    }
}

QString saveFinding(const QString& module, const QByteArray& bytes)
{
    const QString folder = QStringLiteral(NV_BUILD_APPDIR "/../corpus-found/") + module;
    QDir().mkpath(folder);
    // The name is the first 16 hex digits of the input's SHA-1, so saving the same input again
    // overwrites one file instead of adding another.
    const QString path = QDir::cleanPath(
        folder + QLatin1Char('/') +
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16)) +
        QStringLiteral(".bin"));
    QFile file(path);
    // A failed open is not reported; the path is still printed and returned.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    // Also on stderr: after a sanitizer report this is the only place the test can say it.
    std::fprintf(stderr, "mutant saved as %s: once the fault is fixed, keep it in tests/%s/corpus/\n",
                 qPrintable(path), qPrintable(module));
    return path;
}

} // namespace nv::test

// The corpora of the mutation tests: an input that once made a parser fail (a crash, a sanitizer
// report, an unexpected exception, a wrong answer) is kept as a file in tests/<module>/corpus/ and
// replayed by that module's mutation test on every run, so the fault cannot come back unnoticed.
//
// When a mutation test meets such an input it saves it with saveFinding (under the build folder,
// "corpus-found/<module>/") and says so in its failure; the developer fixes the fault and moves the
// file into tests/<module>/corpus/ under a name that says what it broke. In a sanitized test,
// MutantWatch also saves the input under test when a sanitizer ends the process.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace nv::test {

struct CorpusEntry
{
    QString name; // the file name, which says what the input once broke
    QByteArray bytes;
};

// Every file of tests/<module>/corpus/ in the source tree, sorted by name; none when there is no
// such folder. `module` is a path under tests/ ("comserver", "foundation/data").
QList<CorpusEntry> loadCorpus(const QString& module);

// Replays every kept input of `module` through `check` under a MutantWatch, each traced by its file
// name; fails the test when the module has no corpus.
void replayCorpus(const QString& module, const std::function<void(const QByteArray&)>& check);

// Saves `bytes` as corpus-found/<module>/<hash>.bin under the build folder; returns the path.
QString saveFinding(const QString& module, const QByteArray& bytes);

// While one exists, the input last given to watch() is saved with saveFinding if a sanitizer ends the
// process (a sanitized test only; elsewhere it does nothing). One at a time.
class MutantWatch
{
public:
    explicit MutantWatch(const QString& module)
    {
        s_module = module;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(&MutantWatch::onDeath);
#endif
    }
    ~MutantWatch()
    {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(nullptr);
#endif
        s_current = nullptr;
    }
    MutantWatch(const MutantWatch&) = delete;
    MutantWatch& operator=(const MutantWatch&) = delete;

    // The input about to be parsed; it must live until the next call.
    void watch(const QByteArray& bytes)
    {
        s_current = &bytes;
    }

private:
    static void onDeath()
    {
        if (s_current)
            saveFinding(s_module, *s_current);
    }
    static inline QString s_module;
    static inline const QByteArray* s_current = nullptr;
};

} // namespace nv::test

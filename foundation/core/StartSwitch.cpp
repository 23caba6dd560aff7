// The start switch and the command-line switch test; see StartSwitch.h.
#include "foundation/core/StartSwitch.h"

#include <QCoreApplication>

#include <array>
#include <mutex>

namespace nv {
namespace {

// Guards the start word and the recorded parameters, which any thread may read.
std::mutex gMutex;
QString gStartSwitch;
// Tells an empty recorded parameter list apart from no list recorded at all.
bool gHaveCommandLine = false;
QStringList gParams;

enum Table
{
    Digit,
    Upper,
    Lower
};

} // namespace

void BuildStartSwitch()
{
    static const char digits[] = "0123456789";
    static const char upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char lower[] = "abcdefghijklmnopqrstuvwxyz";
    // Each pick names a table and a zero-based position in it.
    struct Pick
    {
        Table table;
        int position;
    };
    // Every program must build the same word: change it only in all of them at once.
    static constexpr std::array<Pick, 11> picks{{{Lower, 10},
                                                 {Digit, 7},
                                                 {Upper, 16},
                                                 {Lower, 21},
                                                 {Upper, 17},
                                                 {Digit, 2},
                                                 {Lower, 13},
                                                 {Upper, 22},
                                                 {Digit, 8},
                                                 {Lower, 15},
                                                 {Upper, 25}}};
    QString word;
    for (const Pick& pick : picks) {
        const char* table = pick.table == Digit ? digits : pick.table == Upper ? upper : lower;
        word += QLatin1Char(table[pick.position]);
    }
    // The word is built without the lock; only the store needs it.
    std::lock_guard lock(gMutex);
    gStartSwitch = word;
}

QString StartSwitch()
{
    std::lock_guard lock(gMutex);
    return gStartSwitch;
}

void setCommandLine(int argc, char** argv)
{
    QStringList params;
    // Starts at 1 because argv[0] is the program path.
    for (int i = 1; i < argc; ++i)
        params << QString::fromLocal8Bit(argv[i]);
    std::lock_guard lock(gMutex);
    gParams = params;
    gHaveCommandLine = true;
}

QStringList commandLineParams()
{
    {
        std::lock_guard lock(gMutex);
        // Recorded parameters take precedence over those of the Qt application.
        if (gHaveCommandLine)
            return gParams;
    }
    // With no recorded parameters and no application object, the list is empty.
    if (!QCoreApplication::instance())
        return {};
    // arguments() starts with the program path, which mid(1) drops.
    return QCoreApplication::arguments().mid(1);
}

bool HasSwitch(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QString& param : commandLineParams()) {
        // A single character cannot hold both a lead character and a name.
        if (param.size() < 2)
            continue;
        const QChar lead = param.front();
        // The whole rest is compared, not a prefix: "/Abc" matches "abc", but "/abcd" does not.
        if ((lead == QLatin1Char('-') || lead == QLatin1Char('/') || lead == QLatin1Char('\\')) &&
            QStringView(param).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace nv

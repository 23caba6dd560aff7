// The record that the operator stopped a program by hand ("停止" on the status page, "停止端口映射服务"),
// so that nothing brings it back behind the operator's back: neither the console's automatic restart
// and daily restart nor the check centre, which is another process. The record is a file per program
// in the programs' folder, "run/<name>.stopped" (the executable name without ".exe", a to z in lower
// case), holding when and why it was stopped: both programs read it, an operator can see it, and
// deleting it ends the stop. The operator's own start (a "启动" button, a control command) removes
// it; so does the console's start, which starts every program again.
#pragma once

#include <QString>
#include <QStringList>

namespace nv::console {

class StoppedByHand
{
public:
    // AppDir + "run/<name>.stopped".
    static QString markerPath(const QString& exeName);
    static bool isMarked(const QString& exeName);
    // Records the stop; a file that cannot be written is logged (the stop itself has happened).
    static void mark(const QString& exeName, const QString& cause);
    // Ends the stop; false when there was none.
    static bool clear(const QString& exeName);
    // Ends every recorded stop; the names of the programs whose stop ended.
    static QStringList clearAll();
};

} // namespace nv::console

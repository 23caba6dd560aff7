// The print system's job submission: one raw job of the given bytes through `lp` with an argument
// list (never a shell). Injected so tests use a stand-in; the program runs the real `lp`.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nv::trans {

class Spooler
{
public:
    virtual ~Spooler() = default;
    // Runs the submission with `arguments`, the bytes on its standard input, for at most timeoutMs.
    // Throws PrintError naming the reason (not found, failed, timed out).
    virtual void submit(const QStringList& arguments, const QByteArray& bytes, int timeoutMs) = 0;
};

// The arguments of a raw job to `queue` (empty: the default printer).
QStringList spoolerArguments(const QString& queue);

} // namespace nv::trans

// Raw text printing: lines of text sent as their GB18030 bytes plus a few printer commands to the
// port "Sys.ini" [SharePrint] PrintPort names (PrintPort.h). A line containing "Null" (exact case)
// prints as one blank; a line containing "@@" prints in double height without the "@@" (every other
// line is its text and a line feed). One job at a time: a second caller waits until the first job's
// port is closed. The port is closed on every path; failures throw PrintError naming the port and the
// reason, and lines written before a failure stay written.
#pragma once

#include "transserver/PrintPort.h"
#include "transserver/Spooler.h"

#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

namespace nv::trans {

class RawPrinter
{
public:
    static constexpr int DefaultTimeoutMs = 30000;

    // `spooler` submits jobs for "PRN" and "cups:" ports; `timeoutMs` bounds a job and a device write.
    explicit RawPrinter(std::shared_ptr<Spooler> spooler, int timeoutMs = DefaultTimeoutMs);

    // Print: the array's elements as lines, to the configured port. A value that is no array opens and
    // closes the port with nothing written, then fails.
    void Print(const QVariant& PrintText);
    void PrintLinesRaw(const QStringList& Lines, const QString& PortName);

    // Opens the port a PrintPort value names (throws PrintError).
    std::unique_ptr<PrintPort> openPort(const QString& portName);

private:
    // Writes to the open port.
    void PrintByCommand(PrintPort& port, const QString& Text, const QString& CommandName);
    void WritePortText(PrintPort& port, const QByteArray& Text, bool LineEnd);

    std::shared_ptr<Spooler> m_spooler;
    int m_timeoutMs;
    std::mutex m_jobMutex;
};

} // namespace nv::trans

// Where raw print bytes go, chosen by "Sys.ini" [SharePrint] PrintPort:
//   "PRN" (any case)      the print system's default printer: one raw job, `lp -o raw`
//   "cups:QUEUE"          that queue: `lp -d QUEUE -o raw` (a queue name is ASCII letters, digits,
//                         "_", "-" and ".", and does not start with "-")
//   "LPT1" ... "LPT9"     the kernel's parallel printers /dev/lp0 ... /dev/lp8 (ini files from Windows)
//   an absolute path      a device (/dev/usb/lp0) or a file, opened for writing (a file is emptied)
//   a relative path       the same, in the programs' folder
// Anything else (a Windows share "\\host\share", "COM1", a drive path) is refused naming the value.
// An open port takes the bytes piece by piece; close() ends it (and hands a spooler job over).
#pragma once

#include <QByteArray>
#include <QString>

namespace nv::trans {

struct PrintTarget
{
    enum class Kind
    {
        Spooler, // through lp; queue empty = the default printer
        Device,  // a path opened for writing
        Refused
    };
    Kind kind = Kind::Refused;
    QString queue;
    QString path;
    QString reason; // why it was refused
};

// Resolves a PrintPort value (relative paths against `appDir`, which ends with '/').
PrintTarget resolvePrintPort(const QString& value, const QString& appDir);

class PrintPort
{
public:
    virtual ~PrintPort() = default;
    // Writes the bytes at once; throws PrintError.
    virtual void write(const QByteArray& bytes) = 0;
    // Ends the job; throws PrintError. Called once, also after a failed write.
    virtual void close() = 0;
};

} // namespace nv::trans

// Resolving the print port setting; see PrintPort.h.
#include "transserver/PrintPort.h"

#include <QRegularExpression>

namespace nv::trans {

PrintTarget resolvePrintPort(const QString& value, const QString& appDir)
{
    PrintTarget target;
    const QString port = value.trimmed();
    // Sets Refused and the reason on `target` and returns a copy of it. The reason quotes the
    // value untrimmed, as it was configured.
    auto refuse = [&](const QString& why) {
        target.kind = PrintTarget::Kind::Refused;
        target.reason = QStringLiteral("Sys.ini [SharePrint] PrintPort = \"%1\": %2").arg(value, why);
        return target;
    };
    if (port.isEmpty())
        return refuse(QStringLiteral("no port named"));
    // Matched after trimming and in any case, so " prn " means the default printer with an empty
    // queue.
    if (port.compare(QLatin1String("PRN"), Qt::CaseInsensitive) == 0) {
        target.kind = PrintTarget::Kind::Spooler;
        return target;
    }
    if (port.startsWith(QLatin1String("cups:"), Qt::CaseInsensitive)) {
        // The queue must have at least one character, so a bare "cups:" is refused. A leading "-"
        // is refused so that lp cannot read the queue name as an option.
        static const QRegularExpression queueName(QStringLiteral("^[A-Za-z0-9_.][A-Za-z0-9_.-]*$"));
        const QString queue = port.mid(5);
        if (!queueName.match(queue).hasMatch())
            return refuse(QStringLiteral("a queue name is letters, digits, \"_\", \"-\" and \".\", "
                                         "and does not start with \"-\""));
        target.kind = PrintTarget::Kind::Spooler;
        target.queue = queue;
        return target;
    }
    static const QRegularExpression lpt(QStringLiteral("^LPT([1-9])$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = lpt.match(port); m.hasMatch()) {
        target.kind = PrintTarget::Kind::Device;
        // LPTn maps to /dev/lp(n-1), so "lpt3" gives /dev/lp2. "LPT0" and "LPT10" do not match
        // here and are refused by the Windows-name check below.
        target.path = QStringLiteral("/dev/lp%1").arg(m.captured(1).toInt() - 1);
        return target;
    }
    // Checked before the path rules so that "//host/share" is not taken as an absolute path.
    if (port.startsWith(QLatin1String("\\\\")) || port.startsWith(QLatin1String("//")))
        return refuse(QStringLiteral("a Windows share cannot be printed to here; use \"cups:QUEUE\""));
    // Matches reserved device names, with or without a trailing colon, and anything that starts
    // with a drive letter such as "C:".
    static const QRegularExpression windowsName(
        QStringLiteral("^(COM[0-9]+|LPT[0-9]*|AUX|CON|NUL|PRN)(:)?$|^[A-Za-z]:"),
        QRegularExpression::CaseInsensitiveOption);
    if (windowsName.match(port).hasMatch())
        return refuse(QStringLiteral("not a printer or path of this system; use \"PRN\", \"cups:QUEUE\", "
                                     "\"LPT1\"-\"LPT9\" or a path"));
    // A relative name from a Windows ini ("Log\\Print.txt") means the same folder here.
    QString path = port;
    // A relative path has its backslashes turned into slashes and appDir put in front. With appDir
    // "/opt/x/", "Log\Print.txt" becomes "/opt/x/Log/Print.txt". An absolute path is kept exactly
    // as given.
    if (!path.startsWith(QLatin1Char('/')))
        path = appDir + path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    target.kind = PrintTarget::Kind::Device;
    target.path = path;
    return target;
}

} // namespace nv::trans

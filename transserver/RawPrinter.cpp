// Raw text printing; see RawPrinter.h.
#include "transserver/RawPrinter.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "transserver/DevicePort.h"
#include "transserver/PrintCommands.h"
#include "transserver/PrintError.h"
#include "transserver/SpoolerPort.h"
#include "transserver/TransSettings.h"
#include "transserver/VariantHelpers.h"

namespace nv::trans {

RawPrinter::RawPrinter(std::shared_ptr<Spooler> spooler, int timeoutMs)
    : m_spooler(std::move(spooler)), m_timeoutMs(timeoutMs)
{
}

std::unique_ptr<PrintPort> RawPrinter::openPort(const QString& portName)
{
    // The setting is resolved again on every open, and a refused value throws its reason.
    const PrintTarget target = resolvePrintPort(portName, AppDir());
    switch (target.kind) {
    case PrintTarget::Kind::Spooler:
        // The port holds a reference to the spooler that m_spooler keeps alive, so it must not
        // outlive this printer.
        return std::make_unique<SpoolerPort>(*m_spooler, target.queue, m_timeoutMs);
    case PrintTarget::Kind::Device:
        return std::make_unique<DevicePort>(target.path, m_timeoutMs);
    case PrintTarget::Kind::Refused:
        break;
    }
    throw PrintError(target.reason);
}

void RawPrinter::Print(const QVariant& PrintText)
{
    // Lines first: an element that is no text fails the call before the port is touched.
    const std::optional<QStringList> lines = VarArrayToStrings(PrintText);
    // The port is read before the check so that the failure message can name it.
    const QString portName = readPrintPort();
    if (!lines) {
        // Under the job lock the port is opened and closed with nothing written. A bad port
        // setting therefore fails with its own error first, and a spooler port submits nothing for
        // an empty job.
        std::lock_guard job(m_jobMutex);
        openPort(portName)->close();
        throw PrintError(QStringLiteral("PrintText is not an array; nothing printed on %1").arg(portName));
    }
    PrintLinesRaw(*lines, portName);
}

void RawPrinter::PrintLinesRaw(const QStringList& Lines, const QString& PortName)
{
    // Held from open to close, so two jobs never mix their bytes on one port.
    std::lock_guard job(m_jobMutex);
    std::unique_ptr<PrintPort> port = openPort(PortName);
    try {
        // Taken by value because the line is changed below.
        for (QString line : Lines) {
            // Matches "Null" anywhere in the line, so "Nullable" also prints as one space. Because
            // this is checked first, "Null@@" becomes a blank normal line.
            if (line.contains(QLatin1String("Null")))
                line = QStringLiteral(" ");
            if (!line.contains(QLatin1String("@@"))) {
                PrintByCommand(*port, line, QStringLiteral("Normal"));
            } else {
                line = ReplaceAllNoCase(line, QStringLiteral("@@"), QString());
                PrintByCommand(*port, line, QStringLiteral("Height"));
            }
        }
    } catch (...) {
        // After any failure the port is still closed before rethrowing. For a spooler port this
        // submits the pieces gathered so far. A failed close is swallowed so the first error is
        // the one that propagates.
        try {
            port->close();
        } catch (const PrintError&) {
            // The write's failure is the one reported.
        }
        throw;
    }
    // For a spooler port this is where the job is submitted, so it can still throw here.
    port->close();
}

void RawPrinter::PrintByCommand(PrintPort& port, const QString& Text, const QString& CommandName)
{
    // The text is encoded once, and then each piece is written on its own, in order.
    for (const PrintPiece& piece : printCommandPieces(EncodeAnsi(Text), CommandName))
        WritePortText(port, piece.bytes, piece.lineEnd);
}

void RawPrinter::WritePortText(PrintPort& port, const QByteArray& Text, bool LineEnd)
{
    port.write(LineEnd ? Text + QByteArrayLiteral("\r\n") : Text);
}

} // namespace nv::trans

// Who may command the console over its control port. The frame carries no secret, so the peer's
// address is the only check: loopback always, plus the addresses and CIDR blocks of [system]
// ControlAllow ("192.168.1.20; 10.0.0.0/8", separated by ";" or ","). An entry that is neither is
// reported and ignored. With no entry the port listens on 127.0.0.1 only.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace nv::console {

class ControlAllowList
{
public:
    ControlAllowList() = default;
    // Parses the setting's text; `rejected` receives the entries that are no address or block.
    static ControlAllowList parse(const QString& text, QStringList* rejected = nullptr);

    // True when the setting lists at least one valid entry (then the port listens on every address).
    bool hasEntries() const { return !m_entries.isEmpty(); }
    // Loopback, or a listed address or block; an IPv4 address mapped into IPv6 counts as IPv4.
    bool allows(const QHostAddress& peer) const;

private:
    QList<QPair<QHostAddress, int>> m_entries;
};

} // namespace nv::console

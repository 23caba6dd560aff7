// The control port's allow-list; see ControlAllowList.h.
#include "console/ControlAllowList.h"

#include <QRegularExpression>

namespace nv::console {
namespace {

QHostAddress plain(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    QHostAddress copy = address;
    copy.setScopeId(QString());
    return copy;
}

} // namespace

ControlAllowList ControlAllowList::parse(const QString& text, QStringList* rejected)
{
    ControlAllowList list;
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    // SkipEmptyParts drops the gap in ";;", but "a; ;b" still yields a blank piece, which is
    // skipped after trimming.
    for (const QString& raw : text.split(separators, Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        QPair<QHostAddress, int> subnet;
        if (entry.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(entry);
        } else {
            const QHostAddress address(entry);
            if (!address.isNull())
                subnet = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        }
        // parseSubnet reports a malformed block as a null address with prefix -1, and an
        // unparsable plain address leaves `subnet` default-constructed with a null address.
        if (subnet.first.isNull() || subnet.second < 0) {
            if (rejected)
                *rejected << entry;
            continue;
        }
        subnet.first = plain(subnet.first);
        list.m_entries << subnet;
    }
    return list;
}

bool ControlAllowList::allows(const QHostAddress& peer) const
{
    const QHostAddress address = plain(peer);
    // Loopback is tested after plain(), so a mapped IPv4 loopback is let in too.
    if (address.isLoopback())
        return true;
    for (const auto& [base, prefix] : m_entries)
        if (address.isInSubnet(base, prefix))
            return true;
    return false;
}

} // namespace nv::console

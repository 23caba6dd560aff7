// A served class's description and object factory; see ClassFactory.h.
#include "comserver/ClassFactory.h"

#include "comserver/ComError.h"

namespace nv::com {

// The class id is normalised once, here, so clsid() and the messages of createObject() both use
// the braced upper-case form. The prefix stays empty until setProgIdPrefix() is called.
ClassFactory::ClassFactory(ClassInfo info) : m_info(std::move(info)), m_clsid(normalizeClsid(m_info.clsid)) {}

// An explicit progId wins. Otherwise prefix "Nv" with class name "Data" gives "Nv.Data", an empty
// prefix gives "Data", and an empty class name gives an empty identifier.
QString ClassFactory::progId() const
{
    if (!m_info.progId.isEmpty())
        return m_info.progId;
    if (m_info.className.isEmpty())
        return QString();
    return m_prefix.isEmpty() ? m_info.className : m_prefix + QLatin1Char('.') + m_info.className;
}

void ClassFactory::setProgIdPrefix(const QString& prefix)
{
    m_prefix = prefix;
}

std::shared_ptr<DispatchObject> ClassFactory::createObject() const
{
    // A missing factory and a factory that returns null both throw, so no caller ever receives a
    // null object.
    if (!m_info.create)
        throw ComError(E_NOTIMPL, QStringLiteral("class %1 has no object factory").arg(m_clsid));
    auto object = m_info.create();
    if (!object)
        throw ComError(E_UNEXPECTED, QStringLiteral("class %1 made no object").arg(m_clsid));
    return object;
}

QString ClassFactory::normalizeClsid(const QString& clsid)
{
    // Only trims, upper-cases and adds any missing brace: " a-b}" becomes "{A-B}". Empty input
    // stays empty so callers can test for it.
    QString id = clsid.trimmed().toUpper();
    if (id.isEmpty())
        return id;
    if (!id.startsWith(QLatin1Char('{')))
        id.prepend(QLatin1Char('{'));
    if (!id.endsWith(QLatin1Char('}')))
        id.append(QLatin1Char('}'));
    return id;
}

} // namespace nv::com

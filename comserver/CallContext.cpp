// Context of a running call; see CallContext.h.
#include "comserver/CallContext.h"

#include "foundation/core/Variant.h"

namespace nv::com {

// The type is checked before the connection; both failures throw DISP_E_TYPEMISMATCH with the
// class's program identifier. The handle pairs this call's connection with the reference's id, so
// callbacks travel back over the connection the call came in on.
RemoteObject CallContext::remoteObject(const QVariant& reference) const
{
    if (reference.typeId() != qMetaTypeId<nv::ObjectRef>())
        throw ComError(DISP_E_TYPEMISMATCH, QStringLiteral("Type mismatch: an object reference was expected"),
                       m_source);
    if (!m_channel)
        throw ComError(DISP_E_TYPEMISMATCH,
                       QStringLiteral("an object reference needs a connection to call back on"), m_source);
    return RemoteObject(m_channel, reference.value<nv::ObjectRef>().id);
}

} // namespace nv::com

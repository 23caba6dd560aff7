// Failure codes and the exception that carries one; see ComError.h.
#include "comserver/ComError.h"

namespace nv::com {

QString hResultText(HRESULT hr)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
}

ComError::ComError(HRESULT hr, const QString& description, const QString& source, const QString& iid)
    : ComError(hr, ErrorInfo{description, source, iid})
{
}

ComError::ComError(HRESULT hr, const ErrorInfo& info) : Error(info.description), m_hresult(hr), m_info(info)
{
}

} // namespace nv::com

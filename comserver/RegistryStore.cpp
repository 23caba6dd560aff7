// Registration failure; see RegistryStore.h.
#include "comserver/RegistryStore.h"

namespace nv::com {

// Passes the fixed text to Error and leaves detail() returning an empty string.
RegistrationError::RegistrationError() : Error("Error creating system registry entry") {}

// Passes the same fixed text to Error and keeps detail separately for detail() to return.
RegistrationError::RegistrationError(const QString& detail)
    : Error("Error creating system registry entry"), m_detail(detail)
{
}

} // namespace nv::com

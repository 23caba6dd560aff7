// The logging category of the call layer: connections, dispatch, registration: "nv.com". Every line this
// folder logs goes through it (qCWarning(lcCom) << ...), so a program's log (foundation/core/ProgramLog.h)
// names where it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcCom()
{
    static const QLoggingCategory category("nv.com");
    return category;
}

} // namespace nv

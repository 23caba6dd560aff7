// The logging category of the data exchange servers: "nv.dataserver". Every line this folder logs goes
// through it (qCWarning(lcDataServer) << ...), so a program's log (foundation/core/ProgramLog.h) names where
// it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcDataServer()
{
    static const QLoggingCategory category("nv.dataserver");
    return category;
}

} // namespace nv

// The logging category of the relay, NvSocket: "nv.relay". Every line this folder logs goes
// through it (qCWarning(lcRelay) << ...), so a program's log (foundation/core/ProgramLog.h) names where
// it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcRelay()
{
    static const QLoggingCategory category("nv.relay");
    return category;
}

} // namespace nv

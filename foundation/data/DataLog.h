// The logging category of the data packet, the database workers and connections: "nv.data". Every line this
// folder logs goes through it (qCWarning(lcData) << ...), so a program's log (foundation/core/ProgramLog.h)
// names where it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcData()
{
    static const QLoggingCategory category("nv.data");
    return category;
}

} // namespace nv

// The logging category of the check centre: "nv.checkserver". Every line this folder logs goes through it
// (qCWarning(lcCheckServer) << ...), so a program's log (foundation/core/ProgramLog.h) names where it came
// from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcCheckServer()
{
    static const QLoggingCategory category("nv.checkserver");
    return category;
}

} // namespace nv

// The logging category of the communication server: "nv.transserver". Every line this folder logs goes
// through it (qCWarning(lcTransServer) << ...), so a program's log (foundation/core/ProgramLog.h) names
// where it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcTransServer()
{
    static const QLoggingCategory category("nv.transserver");
    return category;
}

} // namespace nv

// The logging category of the IP server: "nv.ipserver". Every line this folder logs goes through it
// (qCWarning(lcIpServer) << ...), so a program's log (foundation/core/ProgramLog.h) names where it came from
// and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcIpServer()
{
    static const QLoggingCategory category("nv.ipserver");
    return category;
}

} // namespace nv

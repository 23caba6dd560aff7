// The logging category of the foundation's settings, files, processes and system control: "nv.core". Every
// line this folder logs goes through it (qCWarning(lcCore) << ...), so a program's log
// (foundation/core/ProgramLog.h) names where it came from and QT_LOGGING_RULES can switch the folder's lines
// on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcCore()
{
    static const QLoggingCategory category("nv.core");
    return category;
}

} // namespace nv

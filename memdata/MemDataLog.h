// The logging category of the in-memory dataset: "nv.memdata". Every line this folder logs goes
// through it (qCWarning(lcMemData) << ...), so a program's log (foundation/core/ProgramLog.h) names where
// it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcMemData()
{
    static const QLoggingCategory category("nv.memdata");
    return category;
}

} // namespace nv

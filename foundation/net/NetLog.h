// The logging category of the file transfer and web clients: "nv.net". Every line this folder logs goes
// through it (qCWarning(lcNet) << ...), so a program's log (foundation/core/ProgramLog.h) names where it
// came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcNet()
{
    static const QLoggingCategory category("nv.net");
    return category;
}

} // namespace nv

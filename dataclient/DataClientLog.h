// The logging category of the client calls and the socket connection: "nv.dataclient". Every line this folder
// logs goes through it (qCWarning(lcDataClient) << ...), so a program's log (foundation/core/ProgramLog.h)
// names where it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcDataClient()
{
    static const QLoggingCategory category("nv.dataclient");
    return category;
}

} // namespace nv

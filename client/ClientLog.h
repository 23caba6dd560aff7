// The logging category of nvclient: "nv.client". Every line this folder logs goes
// through it (qCWarning(lcClient) << ...), so a program's log (foundation/core/ProgramLog.h) names where
// it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcClient()
{
    static const QLoggingCategory category("nv.client");
    return category;
}

} // namespace nv

// The logging category of the message table, the language and the brand library: "nv.texts". Every line this
// folder logs goes through it (qCWarning(lcTexts) << ...), so a program's log (foundation/core/ProgramLog.h)
// names where it came from and QT_LOGGING_RULES can switch the folder's lines on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcTexts()
{
    static const QLoggingCategory category("nv.texts");
    return category;
}

} // namespace nv

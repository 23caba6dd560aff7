// The logging category of the message dialogs, the tray window and the settings pages: "nv.ui". Every line
// this folder logs goes through it (qCWarning(lcUi) << ...), so a program's log
// (foundation/core/ProgramLog.h) names where it came from and QT_LOGGING_RULES can switch the folder's lines
// on and off.
#pragma once

#include <QLoggingCategory>

namespace nv {

inline const QLoggingCategory& lcUi()
{
    static const QLoggingCategory category("nv.ui");
    return category;
}

} // namespace nv

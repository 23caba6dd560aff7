// Shared helpers of the settings pages; see PageSettings.h.
#include "console/ui/pages/PageSettings.h"

#include "foundation/core/FileError.h"
#include "foundation/core/IniFile.h"
#include "foundation/ui/MyMsg.h"

#include <algorithm>

namespace nv {

// A category of its own lets Qt's logging rules switch all the pages' warnings on or off together.
Q_LOGGING_CATEGORY(lcConsolePages, "nv.console.pages")

bool writeReported(const QString& key, const std::function<void()>& write)
{
    try {
        write();
        return true;
    } catch (const FileError& error) {
        // The box gives file and key, with the reason on a second line; the log line puts all
        // three on one line.
        const QString text = QStringLiteral("设置没有保存：%1 (%2)").arg(error.fileName(), key);
        qCWarning(lcConsolePages).noquote() << QStringLiteral("settings write failed: %1, key %2: %3")
                                                   .arg(error.fileName(), key, error.reason());
        MsgBox(text + QLatin1Char('\n') + error.reason(), 3);
        return false;
    }
}

int clampedSetting(const QString& key, const QString& stored, int min, int max, int fallback)
{
    const std::optional<int> value = IniFile::parseInteger(stored);
    if (!value) {
        // Example: stored "abc", fallback 899, range 1 to 65535 gives 899; a fallback outside the
        // range is clamped the same way as a value.
        const int shown = std::clamp(fallback, min, max);
        qCWarning(lcConsolePages).noquote()
            << QStringLiteral("%1 = \"%2\" is not a number; %3 is used").arg(key, stored).arg(shown);
        return shown;
    }
    // Example: stored "70000" in range 1 to 65535 gives 65535 and a warning; "899" gives 899 and
    // no line.
    const int shown = std::clamp(*value, min, max);
    if (shown != *value)
        qCWarning(lcConsolePages).noquote() << QStringLiteral("%1 = %2 is outside %3 to %4; %5 is used")
                                                   .arg(key)
                                                   .arg(*value)
                                                   .arg(min)
                                                   .arg(max)
                                                   .arg(shown);
    return shown;
}

} // namespace nv

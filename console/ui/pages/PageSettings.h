// What the console's settings pages share: the log category they report on, a settings write that
// tells the operator when the file system refuses it, and the reading of a stored number into a
// control with a range.
#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

namespace nv {

Q_DECLARE_LOGGING_CATEGORY(lcConsolePages)

// Runs `write`. A settings file that cannot be written (FileError) shows an error box (kind 3) naming
// the file and `key`, logs the same line and gives false; the caller then stops, so no success
// message follows a lost write. Other errors pass on.
bool writeReported(const QString& key, const std::function<void()>& write);

// The value of `stored` (an integer text) for a control of range [min, max]: clamped when outside,
// `fallback` (itself clamped) when not a number; each of those logs a line naming `key` and the value.
int clampedSetting(const QString& key, const QString& stored, int min, int max, int fallback);

} // namespace nv

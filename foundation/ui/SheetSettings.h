// Saving and loading a settings page without code for each field: every input control placed
// directly on the page names its key in the dynamic property "Hint" and says by its "Tag" number
// whether and how it is stored; all of them go to one section of the shared settings file.
//
//   control          stored when   saved as                                   loaded with (default)
//   QLineEdit        Tag > 0       its text; Tag 8: scrambled (EncodePass)    text (""); Tag 8 unscrambled
//   QComboBox        always        Tag < 1: its text; else its item index     text ("."); index (0)
//   QSpinBox         Tag > 0       its text                                   integer (0) into its value
//   TRadioGroup      Tag > 0       its item index                             integer (0)
//   QCheckBox        Tag > 0       its checked state                          boolean (false)
//   TImageComboBox   Tag > 0       its edit value as an integer               integer (0)
//
// Controls inside a panel or group box on the page are not visited, nor are controls of other kinds
// (time edits, for one). A control without a key is skipped: it would otherwise share the key "".
// The caller opens the shared settings file (OpenIniFile) before and closes it (CloseIniFile) after;
// a write the file system refuses throws FileError and ends the save at that control.
#pragma once

#include <QString>

class QWidget;

namespace nv {

inline constexpr char SheetKeyProperty[] = "Hint";
inline constexpr char SheetTagProperty[] = "Tag";

// The value scrambled on save and unscrambled on load (text edits).
constexpr int ScrambledTag = 8;

void SaveSheetSettings(QWidget* sheet, const QString& section);
void LoadSheetSettings(QWidget* sheet, const QString& section);

} // namespace nv

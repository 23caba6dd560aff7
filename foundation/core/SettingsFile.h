// The settings-file operations every program uses, in their two styles: one-shot reads and writes by
// file name (an empty name means "sys.ini" in the programs' folder), each with its own IniFile, safe
// on any thread; and the shared settings object `SharedIni` that the main thread opens around a batch
// of reads and writes. Plus the small file, text and value helpers the other layers call.
// File names may use '\' as the folder separator and any letter case for an existing file.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace nv {

class IniFile;

// The path a settings operation works on: empty -> AppDir + "sys.ini"; '\' -> '/'; an existing file
// whose name differs only in letter case is found.
QString settingsFilePath(const QString& fileName);

// One-shot operations. All but ReadIniInteger first create a missing file (empty, mode 0600); a file
// that cannot be created or written throws FileError naming it.
QString ReadIniString(const QString& fileName, const QString& section, const QString& ident,
                      const QString& defaultValue);
bool ReadIniBool(const QString& fileName, const QString& section, const QString& ident, bool defaultValue);
// Never creates the file; a missing file gives the default.
int ReadIniInteger(const QString& fileName, const QString& section, const QString& ident, int defaultValue);
void WriteIniString(const QString& fileName, const QString& section, const QString& ident,
                    const QString& value);
void WriteIniBool(const QString& fileName, const QString& section, const QString& ident, bool value);

// The shared settings object. OpenIniFile creates a missing file, then opens SharedIni on it unless
// one is open already (then the open one stays, even when it names another file). CloseIniFile
// releases it. The IniRead*/IniWrite* operations need an open object and throw std::logic_error
// without one.
void OpenIniFile(const QString& fileName);
void CloseIniFile();
// The open shared object, or nullptr.
IniFile* SharedIni();
QString IniReadString(const QString& section, const QString& ident, const QString& defaultValue);
int IniReadInteger(const QString& section, const QString& ident, int defaultValue);
bool IniReadBool(const QString& section, const QString& ident, bool defaultValue);
void IniWriteString(const QString& section, const QString& ident, const QString& value);
void IniWriteInteger(const QString& section, const QString& ident, int value);
void IniWriteBool(const QString& section, const QString& ident, bool value);

// Creates the file empty (mode 0600) when it does not exist; throws FileError when it cannot.
void EnsureFileExists(const QString& fileName);
// True when the file exists and someone holds it: a process has it open (checked through /proc for
// the processes we may see) or holds a lock on it, or we may not open it for reading and writing.
bool FileInUse(const QString& fileName);

// The text after the first `sep` in `s`; empty when `sep` does not occur.
QString TextAfter(const QString& s, const QString& sep);
// Clears `list` and adds the items of `s` split at the first character of `delim` and at line
// breaks; empty items are dropped, blanks kept, and quoted runs ('...' or "...") never split.
void SplitToList(const QString& s, QStringList& list, const QString& delim);
// Empty for an unassigned or null value, else the value's text form.
QString VarToText(const QVariant& v);
// 0 for an unassigned or null value or an empty text form; else the value rounded to the nearest
// integer, halves to even. Throws std::invalid_argument for a value that is not a number and
// std::out_of_range for one beyond the integer range.
int VariantToInt(const QVariant& v);

} // namespace nv

// A settings (ini) file read and written by the rules the Windows programs relied on, so files copied
// from them mean the same here:
//   - section and key names match ignoring case; the first matching section, and in it the first
//     matching key, wins; lines before the first section and lines without '=' are not keys;
//   - a value is trimmed of blanks, and one pair of matching quotes ('...' or "...") around it is
//     removed; a text read returns at most 2047 characters;
//   - integers: decimal with an optional sign, hexadecimal after "$", or after "0x"/"0X" when the
//     value is longer than two characters; anything else gives the default. Booleans are integers
//     (non-zero is true), written "1"/"0";
//   - a write changes the file at once and in place: the key's line is replaced, a new key goes at
//     the end of its section, a new section at the end of the file; every other byte stays as it was.
// Several programs write one "Sys.ini" at once, so a write re-reads the file under an exclusive flock
// on a side lock file and replaces it atomically (temporary file + rename): no update of another
// process is lost and a reader, which takes no lock, never sees a half-written file.
// Encoding, decided for the whole file from its bytes, never per line or value:
//   1. a UTF-8 byte-order mark: UTF-8; the GB18030 one (84 31 95 33): GB18030;
//   2. otherwise UTF-8 when the file is valid UTF-8 and every non-ASCII character in it is a CJK
//      ideograph, CJK or full-width punctuation or general punctuation;
//   3. otherwise GB18030, the Windows programs' code page (whose bytes may be valid UTF-8 by chance,
//      but then decode to Latin, Greek or Hebrew letters).
// A write keeps the file's encoding, and keeps it decided so: when the bytes after the write would be
// decided otherwise by rules 2 and 3, the write puts the byte-order mark of the file's encoding in
// front, so writing one key never changes how another reads. A new file is UTF-8.
// A read logs (once for each state of a file, naming it and the line numbers) the lines that mean
// nothing: neither a section, key=value, blank nor a comment (';' or '#'), and key=value before any
// section; and the lines that read as mojibake under the file's encoding: UTF-8 lines in a GB18030
// file, lines that are not UTF-8 in a UTF-8 one.
// Each operation reads the file afresh; nothing is cached, as with the Windows functions.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nv {

class IniFile
{
public:
    // Files larger than this are not read (defaults come back) and not written (FileError).
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
    // The longest text a read returns.
    static constexpr int MaxValueLength = 2047;

    // `fileName` is a full path; when that exact name is missing, a file whose name differs only in
    // letter case is used ("Sys.ini" finds "sys.ini").
    explicit IniFile(const QString& fileName);

    // The name as given to the constructor.
    QString fileName() const { return m_fileName; }

    // Reads never fail: a missing or unreadable file, section or key gives the default (an unreadable
    // file is also reported on stderr).
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList sectionNames() const;
    QStringList keyNames(const QString& section) const;

    // Writes throw FileError (naming the file) when the file cannot be read, locked or replaced.
    // A line break in a value would start a new line in the file and so could plant other keys: line
    // breaks in values are written as blanks, and names holding them throw std::invalid_argument.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);
    // Removes the key's line; nothing happens when it is not there.
    void deleteKey(const QString& section, const QString& key);
    // Removes the section's header and all its lines.
    void eraseSection(const QString& section);

    // The integer rules above; no value for text they reject.
    static std::optional<int> parseInteger(const QString& text);

private:
    QString m_fileName;
};

} // namespace nv

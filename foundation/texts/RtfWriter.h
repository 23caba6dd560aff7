// A small RTF writer for the IP server's log file "Log/IpMsg.Msg", which the console shows. The
// document is what a rich-text control saves for plain lines (docs/ipmsg-format.md): code page 936,
// one GB2312 font ("宋体", 12 pixels = 9 points), one paragraph per line. Text is escaped so that
// no log text can change the document's structure: "\", "{" and "}" get a backslash, characters
// of the GBK range are written as their two bytes "\'hh\'hh", the rest of Unicode as "\uN?", tabs
// as "\tab" and other control characters are dropped.
//
// save() replaces the file atomically (temporary file and rename), so a reader never sees half a
// file, and keeps the document within a size cap by dropping the oldest lines.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nv {

class RtfWriter
{
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;

    // The whole document for these lines.
    static QByteArray document(const QStringList& lines);
    // One line's text as it appears in the document (without "\par").
    static QByteArray escapeText(const QString& text);
    // Writes the document of the newest lines that fit in `maxBytes` to `fileName` (atomically,
    // mode 0600 for a new file). Returns how many of the oldest lines were left out. Throws FileError
    // naming the file when it cannot be written.
    static int save(const QString& fileName, const QStringList& lines, qint64 maxBytes = DefaultMaxBytes);
};

} // namespace nv

// The plain text of a rich-text (RTF) document as a rich-text control saves it, for showing the IP
// server's message log "IpMsg.Msg" in the console. Only what carries text is read: characters and
// "\'hh" bytes in the document's code page ("\ansicpg"; 936 and no code page mean GB18030), "\uN"
// characters with their "\ucN" fallbacks skipped, "\par" and "\line" as line breaks, "\tab", and the
// escaped "\\", "\{", "\}". Destinations that carry no text (font, colour and style tables, document
// information, pictures, and every "\*" group) are skipped; other control words are ignored.
// The input is outside data: the document's size and its group nesting are bounded, and nothing in it
// can make the reader read outside it or run for long.
#pragma once

#include <QByteArray>
#include <QString>

namespace nv {

class RtfText
{
public:
    // Documents larger than this are not read.
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;
    // Groups nested deeper than this end the reading.
    static constexpr int MaxDepth = 100;

    enum class Status
    {
        Ok,
        TooLarge,
        TooDeep,
        ReadError
    };

    struct Result
    {
        Status status = Status::Ok;
        QString text;  // the plain text; empty unless status is Ok
        QString error; // why not, naming the file (when read from one) and the limit
    };

    // The plain text of `rtf`.
    static Result toPlainText(const QByteArray& rtf);
    // Reads the file (refusing one larger than MaxFileSize before reading it) and gives its text.
    static Result readFile(const QString& path);
};

} // namespace nv

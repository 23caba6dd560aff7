// The RTF writer of the IP server's log; see RtfWriter.h and docs/ipmsg-format.md.
#include "foundation/texts/RtfWriter.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/ReplaceFile.h"

namespace nv {

namespace {

// "宋体" in code page 936.
const QByteArray Header = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052"
                          "{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\r\n"
                          "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs18 ";
const QByteArray Footer = "}\r\n";
const QByteArray LineEnd = "\\par\r\n";

void appendHex(QByteArray& out, unsigned char b)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\'";
    out += hex[b >> 4];
    out += hex[b & 15];
}

void appendUnicode(QByteArray& out, const QString& text)
{
    // \uN takes a signed 16-bit number; characters beyond the BMP go as their two surrogates.
    for (const QChar c : text) {
        out += "\\u" + QByteArray::number(qint16(c.unicode())) + '?';
    }
}

} // namespace

QByteArray RtfWriter::escapeText(const QString& text)
{
    const QByteArray bytes = EncodeAnsi(text);
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            if (b == '\\' || b == '{' || b == '}') {
                out += '\\';
                out += char(b);
            } else if (b == '\t') {
                out += "\\tab ";
            } else if (b >= 0x20 && b != 0x7f) {
                out += char(b);
            }
            ++i;
            continue;
        }
        // GB18030: a second byte 0x30..0x39 starts a four-byte sequence, outside GBK.
        const bool four = i + 3 < bytes.size() && bytes[i + 1] >= 0x30 && bytes[i + 1] <= 0x39;
        if (four) {
            appendUnicode(out, DecodeAnsi(bytes.mid(i, 4)));
            i += 4;
        } else if (i + 1 < bytes.size()) {
            appendHex(out, b);
            appendHex(out, static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

QByteArray RtfWriter::document(const QStringList& lines)
{
    QByteArray doc = Header;
    for (const QString& line : lines)
        doc += escapeText(line) + LineEnd;
    return doc + Footer;
}

int RtfWriter::save(const QString& fileName, const QStringList& lines, qint64 maxBytes)
{
    QList<QByteArray> escaped;
    escaped.reserve(lines.size());
    qint64 total = Header.size() + Footer.size();
    for (const QString& line : lines) {
        escaped.append(escapeText(line) + LineEnd);
        total += escaped.last().size();
    }
    int dropped = 0;
    while (total > maxBytes && dropped < escaped.size())
        total -= escaped[dropped++].size();

    QByteArray doc = Header;
    for (qsizetype i = dropped; i < escaped.size(); ++i)
        doc += escaped[i];
    doc += Footer;

    // Rewritten at every step of a cycle: a flush to disk each time would stall the cycle, and a
    // power cut costs only the latest lines.
    replaceFileContents(fileName, doc);
    return dropped;
}

} // namespace nv

// Text rules of the address sources; see TextRules.h.
#include "ipserver/TextRules.h"

namespace nv::ip {

QByteArray markerRule(const QByteArray& text, const QByteArray& begin, const QByteArray& end)
{
    // indexOf gives -1 when a marker is absent, so adding 1 both counts positions from 1 and turns
    // absent into 0. For "ab[1.2]cd" with "[" and "]", p is 3, q is 7, and the 3 bytes from offset
    // 3 give "1.2".
    const qsizetype p = begin.isEmpty() ? 0 : text.indexOf(begin) + 1;
    const qsizetype q = end.isEmpty() ? 0 : text.indexOf(end) + 1;
    const qsizetype count = q - p - 1;
    if (count <= 0)
        return {};
    return text.mid(p, count);
}

bool TakeQuotedToken(const QByteArray& s, char open, char close, QByteArray& token, QByteArray& rest)
{
    token.clear();
    if (s.isEmpty()) {
        rest.clear();
        return false;
    }
    const qsizetype at = s.indexOf(open);
    // A single byte cannot hold a whole token, so then only rest is set, to s itself when that
    // byte is the opener.
    if (s.size() >= 2 && at >= 0) {
        const QByteArray left = s.mid(at + 1);
        const qsizetype c = left.indexOf(close);
        if (c >= 0) {
            // For `a"x"b` with quote delimiters, the token is "x" and rest is "b"; the opener and
            // closer are dropped.
            token = left.left(c);
            rest = left.mid(c + 1);
            return true;
        }
        rest = QByteArray(1, open);
        rest += left;
        return false;
    }
    if (at >= 0)
        rest = s.mid(at);
    return false;
}

QByteArray routerWindowWalk(const QByteArray& page, const QByteArray& marker)
{
    const qsizetype at = marker.isEmpty() ? -1 : page.indexOf(marker);
    QByteArray window = page.mid(at < 0 ? 0 : at, 80);
    QByteArray token;
    for (;;) {
        // Rest starts as the window because the call leaves it unchanged when no opener is found.
        QByteArray rest = window;
        if (!TakeQuotedToken(window, '"', '"', token, rest))
            return {};
        window = rest; // strictly shorter: a complete token takes at least two bytes
        if (token.contains('.') || window.size() <= 7)
            return token;
    }
}

QByteArray encodeFormValue(const QByteArray& value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // Three bytes per input byte is the longest encoding, so the output never grows past this
    // reserve.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // '/' (0x2F) gives "%2F" and byte 0xC4 gives "%C4"; the cast to unsigned char keeps
            // high bytes from giving a negative index.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QByteArray EncodeBase64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

} // namespace nv::ip

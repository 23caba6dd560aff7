// The small text rules of the address sources and the publication, on bytes in the programs' code
// page (a page's GBK text is never decoded before it is cut):
//   - the marker rule: the address between a begin and an end marker;
//   - `TakeQuotedToken` and the router window walk that finds the WAN address in a status page;
//   - the form encoding of a posted value;
//   - `EncodeBase64` of the mail login.
#pragma once

#include <QByteArray>

namespace nv::ip {

// Positions count bytes from 1: p = first `begin` in `text` (0 when absent or `begin` is empty),
// q = first `end` (likewise). The result starts at position p + 1 and holds q - p - 1 bytes; it is
// empty when that count is 0 or less. Only the first byte of `begin` is skipped.
QByteArray markerRule(const QByteArray& text, const QByteArray& begin, const QByteArray& end);

// The next token between `open` and `close` in `s`. Returns true when a complete token was found
// (token and rest set); false otherwise, with token empty and rest set as the router parser
// leaves it (an opening delimiter without a closing one: rest = open + what follows it; no opening
// delimiter: rest unchanged; empty s: rest empty).
bool TakeQuotedToken(const QByteArray& s, char open, char close, QByteArray& token, QByteArray& rest);

// The router status page walk: an 80-byte window starting at the first `marker` (the page's first
// 80 bytes without it), then quoted tokens one after the other until one holds a '.' or at most
// 7 bytes are left. Ends with an empty result when no complete quoted token is left. Always ends.
QByteArray routerWindowWalk(const QByteArray& page, const QByteArray& marker);

// Letters and digits of ASCII stay, a blank becomes '+', every other byte "%XX" (upper case).
QByteArray encodeFormValue(const QByteArray& value);

// RFC 4648 Base64 of the bytes, without line breaks.
QByteArray EncodeBase64(const QByteArray& bytes);

} // namespace nv::ip

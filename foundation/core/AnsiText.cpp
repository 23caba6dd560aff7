// GB18030 <-> text through glibc iconv; see AnsiText.h.
#include "foundation/core/AnsiText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace nv {
namespace {

// iconv_t keeps shift state and is not safe to share between threads: each thread keeps one
// descriptor per direction (the in-memory dataset decodes a text per value read and per comparison,
// where opening a descriptor each time would cost more than the conversion).
class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            ::iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts everything; on a byte sequence it cannot convert it appends `replacement` and
    // skips `skip(input)` bytes, so the conversion always ends.
    template <typename Skip> QByteArray run(const QByteArray& input, const QByteArray& replacement, Skip skip)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // initial state, whatever came before
        QByteArray out;
        out.resize(input.size() * 4 + 16);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = static_cast<size_t>(input.size());
        char* outPtr = out.data();
        size_t outLeft = static_cast<size_t>(out.size());
        while (inLeft > 0) {
            if (::iconv(m_cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG || outLeft < static_cast<size_t>(replacement.size())) {
                const qsizetype used = outPtr - out.data();
                out.resize(out.size() * 2 + 16);
                outPtr = out.data() + used;
                outLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            // EILSEQ or EINVAL (a sequence cut off at the end): replace and go on.
            memcpy(outPtr, replacement.constData(), static_cast<size_t>(replacement.size()));
            outPtr += replacement.size();
            outLeft -= static_cast<size_t>(replacement.size());
            const size_t n = std::min(inLeft, skip(in, inLeft));
            in += n;
            inLeft -= n;
        }
        ::iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
        out.resize(outPtr - out.data());
        return out;
    }

private:
    iconv_t m_cd;
};

size_t utf8SequenceLength(const char* p, size_t left)
{
    const auto lead = static_cast<unsigned char>(*p);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return std::max<size_t>(1, std::min(n, left));
}

bool isAscii(const char* p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

QString DecodeAnsi(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    if (isAscii(bytes.constData(), bytes.size()))
        return QString::fromLatin1(bytes);
    thread_local Iconv cd("UTF-8", "GB18030");
    if (!cd.ok())
        return QString::fromLatin1(bytes); // no GB18030 tables installed: keep the bytes visible
    const QByteArray utf8 =
        cd.run(bytes, QByteArrayLiteral("\xEF\xBF\xBD"), [](const char*, size_t) { return size_t{1}; });
    return QString::fromUtf8(utf8);
}

QByteArray EncodeAnsi(const QString& text)
{
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8.constData(), utf8.size()))
        return utf8;
    thread_local Iconv cd("GB18030", "UTF-8");
    if (!cd.ok())
        return text.toLatin1();
    return cd.run(utf8, QByteArrayLiteral("?"), utf8SequenceLength);
}

qsizetype ansiWholeCharsLength(const char* bytes, qsizetype length, qsizetype maxBytes)
{
    // GB18030 characters: one byte below 0x80; a lead byte 0x81..0xFE followed by a second byte
    // 0x30..0x39 starts a four-byte character, by any other second byte a two-byte one.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const qsizetype limit = std::min(length, maxBytes);
    qsizetype i = 0;
    while (i < limit) {
        qsizetype n = 1;
        if (p[i] >= 0x81 && p[i] <= 0xFE && i + 1 < length)
            n = (p[i + 1] >= 0x30 && p[i + 1] <= 0x39) ? 4 : 2;
        if (i + n > limit)
            break;
        i += n;
    }
    return i;
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Strict: no overlong forms, no surrogates, nothing beyond U+10FFFF.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace nv

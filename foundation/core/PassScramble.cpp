// Password scrambling; see PassScramble.h.
#include "foundation/core/PassScramble.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/HexDigit.h"

#include <array>

namespace nv {
namespace {

using PassKey = std::array<unsigned char, 3>;

// The built-in default of the NVSOFT_PASS_KEY setting. Every program must agree on it, so change it
// only together with every stored scrambled password.
constexpr PassKey DefaultPassKey{0x5A, 0xC3, 0x17};

// Called only once, through passKey. An unset variable gives the built-in key; a set but malformed
// one also gives it, with a warning.
PassKey loadPassKey()
{
    if (!qEnvironmentVariableIsSet("NVSOFT_PASS_KEY"))
        return DefaultPassKey;
    const QString text = qEnvironmentVariable("NVSOFT_PASS_KEY").trimmed();
    PassKey key{};
    // The trimmed text must have exactly six characters, and each pair of digits, high digit
    // first, makes one key byte, so "0A1B2C" gives the bytes 0x0A, 0x1B and 0x2C.
    bool ok = text.size() == 6;
    for (int i = 0; ok && i < 3; ++i) {
        const int high = hexDigitValue(text.at(2 * i).unicode());
        const int low = hexDigitValue(text.at(2 * i + 1).unicode());
        ok = high >= 0 && low >= 0;
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (ok)
        return key;
    // Never echo the value: it is the key.
    qCWarning(lcCore) << "NVSOFT_PASS_KEY is not six hexadecimal digits; the built-in key is used";
    return DefaultPassKey;
}

const PassKey& passKey()
{
    // A function-local static, so the environment is read on first use and any later change to it
    // is ignored while the process runs.
    static const PassKey key = loadPassKey();
    return key;
}

} // namespace

QByteArray XorWithKey(const QByteArray& bytes)
{
    const PassKey& key = passKey();
    QByteArray out = bytes;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ key[(i + 1) % 3]);
    return out;
}

QString TextToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray HexToText(const QString& s)
{
    QByteArray out;
    qsizetype pos = 0;
    const qsizetype n = s.size();
    // For "4G1" the 4 meets G, which is not a digit, so it becomes byte 0x04 and the G is skipped;
    // the last 1 has nothing after it and becomes 0x01.
    while (pos < n) {
        while (pos < n && hexDigitValue(s.at(pos).unicode()) < 0)
            ++pos;
        if (pos >= n)
            break;
        const int high = hexDigitValue(s.at(pos).unicode());
        const int low = pos + 1 < n ? hexDigitValue(s.at(pos + 1).unicode()) : -1;
        out += static_cast<char>(low >= 0 ? high * 16 + low : high);
        pos += 2;
    }
    return out;
}

QString EncodePass(const QString& s)
{
    return TextToHex(XorWithKey(EncodeAnsi(s)));
}

QString DecodePass(const QString& s)
{
    return DecodeAnsi(XorWithKey(HexToText(s)));
}

} // namespace nv

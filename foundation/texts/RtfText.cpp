// The RTF text reader; see RtfText.h.
#include "foundation/texts/RtfText.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/HexDigit.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace nv {

namespace {

// Control words whose group carries no text to show.
constexpr std::array SkippedDestinations = {"fonttbl",
                                            "colortbl",
                                            "stylesheet",
                                            "info",
                                            "pict",
                                            "object",
                                            "header",
                                            "headerl",
                                            "headerr",
                                            "headerf",
                                            "footer",
                                            "footerl",
                                            "footerr",
                                            "footerf",
                                            "footnote",
                                            "listtable",
                                            "listoverridetable",
                                            "rsidtbl",
                                            "filetbl",
                                            "revtbl",
                                            "xmlnstbl",
                                            "themedata",
                                            "colorschememapping",
                                            "latentstyles",
                                            "datastore",
                                            "fldinst",
                                            "generator",
                                            "mmathPr",
                                            "pgdsctbl"};

// Control words that stand for one character.
struct NamedChar
{
    const char* word;
    char16_t ch;
};
// par, line, row, sect and page all become a line break, and tab and cell become a tab. The rest
// become their typographic characters, matched by exact comparison in controlWord once the skipped
// destinations are ruled out.
constexpr std::array NamedChars = {
    NamedChar{"par", u'\n'},           NamedChar{"line", u'\n'},       NamedChar{"row", u'\n'},
    NamedChar{"sect", u'\n'},          NamedChar{"page", u'\n'},       NamedChar{"tab", u'\t'},
    NamedChar{"cell", u'\t'},          NamedChar{"emdash", u'\u2014'}, NamedChar{"endash", u'\u2013'},
    NamedChar{"lquote", u'\u2018'},    NamedChar{"rquote", u'\u2019'}, NamedChar{"ldblquote", u'\u201C'},
    NamedChar{"rdblquote", u'\u201D'}, NamedChar{"bullet", u'\u2022'}};

// The longest control word and number the RTF rules allow; longer runs are read but cut.
constexpr int MaxWordLength = 32;
// Only the first 10 digits build the number, so it stays well inside qint64 (at most
// 9,999,999,999); any further digits are still consumed.
constexpr int MaxDigits = 10;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Makes one pass over the bytes in which m_pos only moves forward, so the time taken grows with
// the input size. Text bytes gather in m_pending and are decoded in runs with the current code
// page. Other characters given directly go into m_text after the run before them is flushed, which
// keeps their order.
class Reader
{
public:
    explicit Reader(const QByteArray& rtf) : m_data(rtf.constData()), m_size(rtf.size()) {}

    RtfText::Result run()
    {
        RtfText::Result result;
        m_groups.reserve(16);
        // The root group is never popped, so m_groups.back() is valid at every step.
        m_groups.push_back(Group{});
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            if (c == '{') {
                ++m_pos;
                m_skipCount = 0;
                // m_groups holds the root group plus one entry per open group, so the 101st nested
                // '{' (size 101 > MaxDepth) stops reading, and the text read so far is dropped
                // because result.text is only filled at the end.
                if (int(m_groups.size()) > RtfText::MaxDepth) {
                    result.status = RtfText::Status::TooDeep;
                    result.error = QStringLiteral("groups nested deeper than %1").arg(RtfText::MaxDepth);
                    return result;
                }
                m_groups.push_back(m_groups.back());
            } else if (c == '}') {
                ++m_pos;
                m_skipCount = 0;
                // A stray '}' at the top level is ignored rather than removing the root group.
                if (m_groups.size() > 1) {
                    // Leaving a group may change the code page back only through \ansicpg, which is
                    // document-wide, so the pending bytes stay valid.
                    m_groups.pop_back();
                }
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++m_pos; // line breaks of the file itself are not text
            } else {
                ++m_pos;
                if (consumeSkip())
                    continue;
                // The cast keeps bytes of 0x80 and above (negative as char) for decoding; other
                // control bytes are dropped.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                    addByte(c);
            }
        }
        // Decodes the last run of bytes; without it, plain text at the end of the document would
        // be lost.
        flush();
        result.text = std::move(m_text);
        return result;
    }

private:
    struct Group
    {
        int ucSkip = 1;      // characters after \uN that stand in for it
        bool hidden = false; // a destination whose content is not shown
    };

    // One token given up to the fallback of the last \uN.
    bool consumeSkip()
    {
        if (m_skipCount <= 0)
            return false;
        --m_skipCount;
        return true;
    }

    void addByte(char c)
    {
        if (!m_groups.back().hidden)
            m_pending.append(c);
    }

    void addChar(char16_t ch)
    {
        if (m_groups.back().hidden)
            return;
        if (ch == u'\n' || ch == u'\t') {
            // ASCII in every code page we decode: keep the bytes in one run, so a whole document
            // decodes in one call.
            m_pending.append(char(ch));
            return;
        }
        // Flushing first puts the decoded pending bytes before this character.
        flush();
        m_text.append(QChar(ch));
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_text.append(decode(m_pending));
        m_pending.clear();
    }

    QString decode(const QByteArray& bytes) const
    {
        // Example: \ansicpg1252 asks Qt for a "windows-1252" decoder. A code page Qt has no
        // decoder for falls back to DecodeAnsi, as do 0 (no \ansicpg), 936 and 54936.
        switch (m_codePage) {
        case 0:
        case 936:
        case 54936:
            return DecodeAnsi(bytes);
        case 65001:
            return QString::fromUtf8(bytes);
        case 28591:
            return QString::fromLatin1(bytes);
        default: {
            QStringDecoder decoder(QStringLiteral("windows-%1").arg(m_codePage).toLatin1().constData());
            if (decoder.isValid())
                return decoder.decode(bytes);
            return DecodeAnsi(bytes);
        }
        }
    }

    void controlSequence()
    {
        ++m_pos; // the backslash
        // A lone backslash at the end of the data is dropped.
        if (m_pos >= m_size)
            return;
        const char c = m_data[m_pos];
        if (isLetter(c)) {
            controlWord();
            return;
        }
        ++m_pos;
        if (c == '\'') {
            // \'hh: one byte of the code page.
            int value = -1;
            // Both hex digits must be present and valid. Otherwise value stays -1 and the
            // characters after \' are read again as text, so "\'zz" yields "zz".
            if (m_pos + 1 < m_size) {
                const int high = hexDigitValue(static_cast<unsigned char>(m_data[m_pos]));
                const int low = hexDigitValue(static_cast<unsigned char>(m_data[m_pos + 1]));
                if (high >= 0 && low >= 0) {
                    value = high * 16 + low;
                    m_pos += 2;
                }
            }
            // consumeSkip runs first, so even a malformed \' counts as one fallback token.
            if (consumeSkip() || value < 0)
                return;
            addByte(char(value));
            return;
        }
        if (consumeSkip())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            addByte(c);
            break;
        case '*':
            // Marks only the current group, so its content and nested groups are hidden until its
            // closing '}'.
            m_groups.back().hidden = true;
            break;
        case '~':
            addChar(u'\u00A0');
            break;
        case '_':
            addChar(u'-');
            break;
        case '\r':
        case '\n':
            addChar(u'\n'); // a backslash before a line break is a paragraph mark
            break;
        default:
            break; // other control symbols carry no text
        }
    }

    void controlWord()
    {
        char word[MaxWordLength + 1];
        int length = 0;
        while (m_pos < m_size && isLetter(m_data[m_pos])) {
            // Letters past 32 are consumed but not stored, so the 33-byte buffer always has room
            // for the closing NUL.
            if (length < MaxWordLength)
                word[length++] = m_data[m_pos];
            ++m_pos;
        }
        word[length] = '\0';
        bool hasNumber = false;
        bool negative = false;
        qint64 number = 0;
        // A '-' counts as a sign only when a digit follows; otherwise it stays to be read as text.
        if (m_pos < m_size && m_data[m_pos] == '-' && m_pos + 1 < m_size && isDigit(m_data[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_size && isDigit(m_data[m_pos])) {
            if (digits++ < MaxDigits)
                number = number * 10 + (m_data[m_pos] - '0');
            hasNumber = true;
            ++m_pos;
        }
        if (negative)
            number = -number;
        // Only one space is a delimiter; any other non-letter, non-digit stays for the main loop.
        if (m_pos < m_size && m_data[m_pos] == ' ')
            ++m_pos; // the delimiter belongs to the word

        // \bin is checked before consumeSkip, so its data is passed over without using up a
        // fallback count. The jump is clamped to the bytes left, so m_pos never passes m_size.
        if (std::strcmp(word, "bin") == 0) {
            // Binary data of the given length follows: never text, never parsed.
            if (hasNumber && number > 0)
                m_pos += std::min<qint64>(number, m_size - m_pos);
            return;
        }
        if (std::strcmp(word, "u") == 0 && hasNumber) {
            if (consumeSkip())
                return;
            // A signed 16-bit value; negative numbers stand for code units above 32767.
            const auto unit = static_cast<char16_t>(static_cast<quint16>(number & 0xFFFF));
            addChar(unit);
            m_skipCount = m_groups.back().ucSkip;
            return;
        }
        if (consumeSkip())
            return;
        if (std::strcmp(word, "uc") == 0) {
            m_groups.back().ucSkip = hasNumber ? int(std::clamp<qint64>(number, 0, 16)) : 1;
            return;
        }
        if (std::strcmp(word, "ansicpg") == 0) {
            // Bytes read so far are decoded with the old code page before it changes.
            flush();
            m_codePage = hasNumber ? int(std::clamp<qint64>(number, 0, 65535)) : 0;
            return;
        }
        for (const char* destination : SkippedDestinations) {
            if (std::strcmp(word, destination) == 0) {
                m_groups.back().hidden = true;
                return;
            }
        }
        for (const NamedChar& named : NamedChars) {
            if (std::strcmp(word, named.word) == 0) {
                addChar(named.ch);
                return;
            }
        }
        // Any other control word formats text and carries none.
    }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    std::vector<Group> m_groups;
    int m_skipCount = 0;
    int m_codePage = 0;
    QByteArray m_pending;
    QString m_text;
};

} // namespace

RtfText::Result RtfText::toPlainText(const QByteArray& rtf)
{
    // Checked before any parsing, so a TooLarge result carries no text.
    if (rtf.size() > MaxFileSize) {
        Result result;
        result.status = Status::TooLarge;
        result.error = QStringLiteral("larger than %1 bytes (%2 bytes)").arg(MaxFileSize).arg(rtf.size());
        return result;
    }
    return Reader(rtf).run();
}

RtfText::Result RtfText::readFile(const QString& path)
{
    Result result;
    const QFileInfo info(path);
    // Checked before opening, so an oversized file is never read. A missing file reports size 0
    // and then fails at open as a ReadError.
    if (info.size() > MaxFileSize) {
        result.status = Status::TooLarge;
        result.error = QStringLiteral("%1: larger than the limit of %2 bytes (%3 bytes), not shown")
                           .arg(path)
                           .arg(MaxFileSize)
                           .arg(info.size());
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = Status::ReadError;
        result.error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return result;
    }
    // The file may have grown since the check: read one byte past the limit to notice.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        result.status = Status::ReadError;
        result.error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return result;
    }
    result = toPlainText(bytes);
    // toPlainText's message lacks the path, so it is added here to name the file.
    if (result.status != Status::Ok)
        result.error = QStringLiteral("%1: %2, not shown").arg(path, result.error);
    return result;
}

} // namespace nv

// Settings files by the Windows profile rules, with locked atomic writes; see IniFile.h.
#include "foundation/core/IniFile.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/CoreLog.h"
#include "foundation/core/FileError.h"
#include "foundation/core/HexDigit.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nv {
namespace {

enum class Encoding
{
    Utf8,
    Utf8WithBom,
    Gb18030,
    Gb18030WithBom
};

const QByteArray& utf8Bom()
{
    static const QByteArray bom("\xEF\xBB\xBF");
    return bom;
}

// U+FEFF in GB18030. A write puts it in front of a GB18030 file only when the file would otherwise
// read as UTF-8 from then on (see Document::serialise).
const QByteArray& gb18030Bom()
{
    static const QByteArray bom("\x84\x31\x95\x33", 4);
    return bom;
}

bool isGb18030(Encoding encoding)
{
    return encoding == Encoding::Gb18030 || encoding == Encoding::Gb18030WithBom;
}

bool hasNonAscii(const QByteArray& bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// One line of the file: its bytes exactly as read (a trailing '\r' included), so lines we do not
// change are written back byte for byte, whatever their encoding; and its decoded text.
struct Line
{
    QByteArray raw;
    QString text;
};

struct ParsedLine
{
    enum Kind
    {
        Other,
        Section,
        Key
    } kind = Other;
    QString name;  // section or key name, trimmed
    QString value; // trimmed, quotes removed
};

ParsedLine parseLine(const QString& text)
{
    ParsedLine parsed;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        parsed.kind = ParsedLine::Section;
        parsed.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
        return parsed;
    }
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return parsed;
    parsed.name = trimmed.left(eq).trimmed();
    if (parsed.name.isEmpty())
        return parsed;
    parsed.kind = ParsedLine::Key;
    QString value = trimmed.mid(eq + 1).trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    parsed.value = value;
    return parsed;
}

// Characters that a UTF-8 settings file of ours may hold besides ASCII: CJK ideographs, CJK and
// full-width punctuation, general punctuation. GB18030 bytes that happen to be valid UTF-8 decode to
// other letters (Latin, Greek, Cyrillic, Hebrew: "模" is C4 A3, which is "ģ"), so they never pass.
bool isSettingsCharacter(char32_t c)
{
    return (c >= 0x2000 && c <= 0x206F)       // general punctuation
           || (c >= 0x3000 && c <= 0x303F)    // CJK symbols and punctuation
           || (c >= 0x3400 && c <= 0x4DBF)    // CJK ideographs, extension A
           || (c >= 0x4E00 && c <= 0x9FFF)    // CJK ideographs
           || (c >= 0xF900 && c <= 0xFAFF)    // CJK compatibility ideographs
           || (c >= 0xFF00 && c <= 0xFFEF)    // full-width and half-width forms
           || (c >= 0x20000 && c <= 0x3134F); // CJK ideographs, extensions B to G and supplement
}

// The encoding of a whole settings file (after any byte-order mark): UTF-8 when the bytes are valid
// UTF-8 and every non-ASCII character is one of the above; otherwise the Windows programs' GB18030.
// Decided once per file, never per value or line.
bool isUtf8SettingsText(const QByteArray& bytes)
{
    if (!isValidUtf8(bytes))
        return false;
    const QString text = QString::fromUtf8(bytes);
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t c = it->unicode();
        if (c < 0x80)
            continue;
        if (it->isHighSurrogate() && it + 1 != text.cend()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        if (!isSettingsCharacter(c))
            return false;
    }
    return true;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString resolvedPath(const QString& fileName)
{
    const QString path = resolvePathIgnoringCase(fileName);
    const QFileInfo info(path);
    // Writing through a link must replace the file it points to, not the link.
    if (info.isSymLink() && info.exists())
        return info.canonicalFilePath();
    return path;
}

class Document
{
public:
    std::vector<Line> lines;
    bool endsWithNewline = false;
    bool crlf = true; // what new lines end with; Windows files use CR LF
    Encoding encoding = Encoding::Utf8;

    // Fills the document from `bytes`.
    void parse(QByteArray bytes)
    {
        if (bytes.startsWith(utf8Bom())) {
            bytes.remove(0, utf8Bom().size());
            encoding = Encoding::Utf8WithBom;
        } else if (bytes.startsWith(gb18030Bom())) {
            bytes.remove(0, gb18030Bom().size());
            encoding = Encoding::Gb18030WithBom;
        } else {
            encoding = isUtf8SettingsText(bytes) ? Encoding::Utf8 : Encoding::Gb18030;
        }
        lines.clear();
        endsWithNewline = bytes.endsWith('\n');
        qsizetype crlfCount = 0, lfCount = 0;
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                end = bytes.size();
            Line line;
            line.raw = bytes.mid(start, end - start);
            if (end < bytes.size())
                (line.raw.endsWith('\r') ? crlfCount : lfCount)++;
            QByteArray content = line.raw;
            if (content.endsWith('\r'))
                content.chop(1);
            line.text = decode(content);
            lines.push_back(std::move(line));
            start = end + 1;
        }
        crlf = crlfCount >= lfCount;
    }

    QByteArray serialise() const
    {
        QByteArray out;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i].raw;
            if (i + 1 < lines.size() || endsWithNewline)
                out += '\n';
        }
        // A write never changes how the file's other lines read, so the encoding the file was read in
        // must be the one it is read in afterwards. A UTF-8 file that now holds characters beyond the
        // ones that mark a file as UTF-8 (an "é" written into a new file) would read back as GB18030,
        // and a GB18030 file whose last bytes that are not UTF-8 were just overwritten would read back
        // as UTF-8: a byte-order mark of its own encoding keeps each as it was.
        if (encoding == Encoding::Utf8WithBom || (encoding == Encoding::Utf8 && !isUtf8SettingsText(out)))
            out.prepend(utf8Bom());
        else if (encoding == Encoding::Gb18030WithBom ||
                 (encoding == Encoding::Gb18030 && hasNonAscii(out) && isUtf8SettingsText(out)))
            out.prepend(gb18030Bom());
        return out;
    }

    Line makeLine(const QString& text) const
    {
        Line line;
        line.text = text;
        line.raw = encode(text);
        if (crlf)
            line.raw += '\r';
        return line;
    }

    // Index of the first header of `section`, or -1.
    qsizetype findSection(const QString& section) const
    {
        for (size_t i = 0; i < lines.size(); ++i) {
            const ParsedLine parsed = parseLine(lines[i].text);
            if (parsed.kind == ParsedLine::Section && sameName(parsed.name, section))
                return static_cast<qsizetype>(i);
        }
        return -1;
    }

    // One past the last line of the section whose header is at `header`.
    qsizetype sectionEnd(qsizetype header) const
    {
        qsizetype i = header + 1;
        while (i < static_cast<qsizetype>(lines.size()) &&
               parseLine(lines[i].text).kind != ParsedLine::Section)
            ++i;
        return i;
    }

    // Index of the first line of `key` in the section at `header`, or -1.
    qsizetype findKey(qsizetype header, const QString& key, ParsedLine* parsedOut = nullptr) const
    {
        const qsizetype end = sectionEnd(header);
        for (qsizetype i = header + 1; i < end; ++i) {
            ParsedLine parsed = parseLine(lines[i].text);
            if (parsed.kind == ParsedLine::Key && sameName(parsed.name, key)) {
                if (parsedOut)
                    *parsedOut = std::move(parsed);
                return i;
            }
        }
        return -1;
    }

    std::optional<QString> value(const QString& section, const QString& key) const
    {
        const qsizetype header = findSection(section);
        if (header < 0)
            return std::nullopt;
        ParsedLine parsed;
        if (findKey(header, key, &parsed) < 0)
            return std::nullopt;
        return parsed.value;
    }

    void insertLine(qsizetype at, Line line)
    {
        // The old last line gets its line end before anything follows it.
        if (at == static_cast<qsizetype>(lines.size()) && !lines.empty() && !endsWithNewline) {
            if (crlf && !lines.back().raw.endsWith('\r'))
                lines.back().raw += '\r';
        }
        if (at == static_cast<qsizetype>(lines.size()))
            endsWithNewline = true;
        lines.insert(lines.begin() + at, std::move(line));
    }

    void setValue(const QString& section, const QString& key, const QString& value)
    {
        qsizetype header = findSection(section);
        if (header < 0) {
            if (!lines.empty() && !lines.back().text.trimmed().isEmpty())
                insertLine(static_cast<qsizetype>(lines.size()), makeLine(QString()));
            insertLine(static_cast<qsizetype>(lines.size()),
                       makeLine(QLatin1Char('[') + section + QLatin1Char(']')));
            insertLine(static_cast<qsizetype>(lines.size()), makeLine(key + QLatin1Char('=') + value));
            return;
        }
        ParsedLine parsed;
        const qsizetype at = findKey(header, key, &parsed);
        if (at >= 0) {
            // Keep the key's spelling and the line's own line end.
            Line line = makeLine(parsed.name + QLatin1Char('=') + value);
            if (!lines[at].raw.endsWith('\r') && line.raw.endsWith('\r'))
                line.raw.chop(1);
            else if (lines[at].raw.endsWith('\r') && !line.raw.endsWith('\r'))
                line.raw += '\r';
            lines[at] = std::move(line);
            return;
        }
        // After the section's last non-blank line, so blank separators stay between sections.
        qsizetype insertAt = sectionEnd(header);
        while (insertAt > header + 1 && lines[insertAt - 1].text.trimmed().isEmpty())
            --insertAt;
        insertLine(insertAt, makeLine(key + QLatin1Char('=') + value));
    }

    bool removeKey(const QString& section, const QString& key)
    {
        const qsizetype header = findSection(section);
        if (header < 0)
            return false;
        const qsizetype at = findKey(header, key);
        if (at < 0)
            return false;
        lines.erase(lines.begin() + at);
        return true;
    }

    bool removeSection(const QString& section)
    {
        const qsizetype header = findSection(section);
        if (header < 0)
            return false;
        lines.erase(lines.begin() + header, lines.begin() + sectionEnd(header));
        if (lines.empty())
            endsWithNewline = false;
        return true;
    }

private:
    QString decode(const QByteArray& bytes) const
    {
        return isGb18030(encoding) ? DecodeAnsi(bytes) : QString::fromUtf8(bytes);
    }
    QByteArray encode(const QString& text) const
    {
        return isGb18030(encoding) ? EncodeAnsi(text) : text.toUtf8();
    }
};

// What whoever reads the file should hear about, one text per line concerned (numbered from 1): lines
// that mean nothing to the rules above, and lines whose bytes are no text in the file's encoding,
// which read as mojibake: a file edited in UTF-8 on one side and GB18030 on the other.
QStringList lineProblems(const Document& doc)
{
    QStringList problems;
    bool inSection = false;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        const qsizetype number = static_cast<qsizetype>(i) + 1;
        QByteArray content = line.raw;
        if (content.endsWith('\r'))
            content.chop(1);
        if (hasNonAscii(content)) {
            QString wrong;
            if (isGb18030(doc.encoding)) {
                if (isUtf8SettingsText(content))
                    wrong = QStringLiteral("is UTF-8 in a file read as GB18030: it reads as mojibake");
                else if (line.text.contains(QChar::ReplacementCharacter))
                    wrong = QStringLiteral("holds bytes that are no GB18030 text, the file's encoding");
            } else if (!isValidUtf8(content)) {
                wrong =
                    QStringLiteral("is not UTF-8 in a file read as UTF-8 (GB18030?): it reads as mojibake");
            }
            if (!wrong.isEmpty()) {
                problems << QStringLiteral("line %1 %2").arg(number).arg(wrong);
                continue;
            }
        }
        const ParsedLine parsed = parseLine(line.text);
        const QString trimmed = line.text.trimmed();
        if (parsed.kind == ParsedLine::Section)
            inSection = true;
        else if (parsed.kind == ParsedLine::Key && !inSection)
            problems << QStringLiteral("line %1 is key=value before any [section]: ignored").arg(number);
        else if (parsed.kind == ParsedLine::Other && !trimmed.isEmpty() &&
                 !trimmed.startsWith(QLatin1Char(';')) && !trimmed.startsWith(QLatin1Char('#')))
            problems << QStringLiteral("line %1 is neither a [section] nor key=value: ignored").arg(number);
    }
    return problems;
}

// Logs the problems of a file read at `path`, once for each state of the file: every read looks at
// the file afresh, and a file read a thousand times must not be reported a thousand times. The
// lines are named by number only; their text may hold a password.
void reportProblems(const QString& path, const Document& doc)
{
    constexpr qsizetype MaxLinesReported = 10;
    const QStringList problems = lineProblems(doc);
    const size_t signature = qHash(problems);
    {
        static std::mutex mutex;
        static QHash<QString, size_t> reported; // the last state reported, per file
        std::lock_guard lock(mutex);
        const auto it = reported.constFind(path);
        if (it == reported.cend() ? problems.isEmpty() : *it == signature)
            return;
        reported.insert(path, signature);
    }
    for (qsizetype i = 0; i < problems.size() && i < MaxLinesReported; ++i)
        qCWarning(lcCore).noquote() << path + QStringLiteral(": ") + problems[i];
    if (problems.size() > MaxLinesReported)
        qCWarning(lcCore).noquote()
            << path + QStringLiteral(": and %1 more such lines").arg(problems.size() - MaxLinesReported);
}

enum class ReadMode
{
    ForReading,
    ForWriting
};

// Reads the whole file. Missing: empty document. Unreadable or too large: empty document and a
// warning when only reading; FileError when about to write (writing would wipe what we cannot see).
Document loadDocument(const QString& path, ReadMode mode)
{
    Document doc;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return doc;
        const QString reason = QStringLiteral("cannot read settings file: ") + FileError::systemText(error);
        if (mode == ReadMode::ForWriting)
            throw FileError(path, reason);
        qCWarning(lcCore).noquote() << path + QStringLiteral(": ") + reason;
        return doc;
    }
    QByteArray bytes;
    struct stat st
    {
    };
    QString problem;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = QStringLiteral("not a regular file");
    } else if (st.st_size > IniFile::MaxFileSize) {
        problem = QStringLiteral("settings file larger than %1 bytes").arg(IniFile::MaxFileSize);
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = QStringLiteral("cannot read settings file: ") + FileError::systemText(errno);
                break;
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
            if (bytes.size() > IniFile::MaxFileSize) {
                problem = QStringLiteral("settings file larger than %1 bytes").arg(IniFile::MaxFileSize);
                break;
            }
        }
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        if (mode == ReadMode::ForWriting)
            throw FileError(path, problem);
        qCWarning(lcCore).noquote() << path + QStringLiteral(": ") + problem;
        return doc;
    }
    doc.parse(bytes);
    if (mode == ReadMode::ForReading)
        reportProblems(path, doc);
    return doc;
}

// Holds an exclusive flock on the side lock file of a settings file for the life of the object.
// The lock file's name is the settings file's name in lower case, so "Sys.ini" and "sys.ini" share it.
class WriteLock
{
public:
    explicit WriteLock(const QString& path)
    {
        const QFileInfo info(path);
        const QString lockPath =
            info.absolutePath() + QStringLiteral("/.") + info.fileName().toLower() + QStringLiteral(".lock");
        m_fd = ::open(lockPath.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw FileError(path, QStringLiteral("cannot create the lock file %1: %2")
                                      .arg(lockPath, FileError::systemText(errno)));
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(m_fd);
                throw FileError(path, QStringLiteral("cannot lock: ") + FileError::systemText(error));
            }
        }
    }
    ~WriteLock() { ::close(m_fd); } // closing releases the lock
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    int m_fd = -1;
};

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Replaces the file with `bytes` through a temporary file in the same folder and a rename, so the
// file is at every moment either the old or the new content. A new file gets mode 0600: settings
// files hold scrambled passwords.
void replaceFile(const QString& path, const QByteArray& bytes)
{
    if (bytes.size() > IniFile::MaxFileSize)
        throw FileError(path,
                        QStringLiteral("settings file would grow beyond %1 bytes").arg(IniFile::MaxFileSize));
    const QFileInfo info(path);
    QByteArray tempName =
        (info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"))
            .toLocal8Bit();
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(path, QStringLiteral("cannot write settings file: ") + FileError::systemText(errno));
    struct stat st
    {
    };
    const mode_t mode = ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    int error = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tempName.constData(), path.toLocal8Bit().constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tempName.constData());
        throw FileError(path, QStringLiteral("cannot write settings file: ") + FileError::systemText(error));
    }
}

void checkName(const QString& what, const QString& name)
{
    if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
        throw std::invalid_argument(QStringLiteral("%1 name \"%2\" holds a line break")
                                        .arg(what, QString(name).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                                        .toStdString());
}

template <typename Change> void modify(const QString& fileName, Change change)
{
    const QString path = resolvedPath(fileName);
    WriteLock lock(path);
    Document doc = loadDocument(path, ReadMode::ForWriting);
    if (change(doc))
        replaceFile(path, doc.serialise());
}

} // namespace

IniFile::IniFile(const QString& fileName) : m_fileName(fileName) {}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const std::optional<QString> value =
        loadDocument(resolvedPath(m_fileName), ReadMode::ForReading).value(section, key);
    return (value ? *value : defaultValue).left(MaxValueLength);
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const
{
    const std::optional<QString> value =
        loadDocument(resolvedPath(m_fileName), ReadMode::ForReading).value(section, key);
    if (!value)
        return defaultValue;
    return parseInteger(value->left(MaxValueLength)).value_or(defaultValue);
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::sectionExists(const QString& section) const
{
    return loadDocument(resolvedPath(m_fileName), ReadMode::ForReading).findSection(section) >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    return loadDocument(resolvedPath(m_fileName), ReadMode::ForReading).value(section, key).has_value();
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    const Document doc = loadDocument(resolvedPath(m_fileName), ReadMode::ForReading);
    for (const Line& line : doc.lines) {
        const ParsedLine parsed = parseLine(line.text);
        if (parsed.kind == ParsedLine::Section &&
            std::none_of(names.begin(), names.end(),
                         [&](const QString& n) { return sameName(n, parsed.name); }))
            names << parsed.name;
    }
    return names;
}

QStringList IniFile::keyNames(const QString& section) const
{
    QStringList names;
    const Document doc = loadDocument(resolvedPath(m_fileName), ReadMode::ForReading);
    const qsizetype header = doc.findSection(section);
    if (header < 0)
        return names;
    const qsizetype end = doc.sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const ParsedLine parsed = parseLine(doc.lines[i].text);
        if (parsed.kind == ParsedLine::Key && std::none_of(names.begin(), names.end(), [&](const QString& n) {
                return sameName(n, parsed.name);
            }))
            names << parsed.name;
    }
    return names;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    checkName(QStringLiteral("section"), section);
    checkName(QStringLiteral("key"), key);
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    modify(m_fileName, [&](Document& doc) {
        doc.setValue(section, key, flat);
        return true;
    });
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::deleteKey(const QString& section, const QString& key)
{
    modify(m_fileName, [&](Document& doc) { return doc.removeKey(section, key); });
}

void IniFile::eraseSection(const QString& section)
{
    modify(m_fileName, [&](Document& doc) { return doc.removeSection(section); });
}

std::optional<int> IniFile::parseInteger(const QString& text)
{
    QString s = text;
    if (s.size() > 2 && s.front() == QLatin1Char('0') &&
        (s.at(1) == QLatin1Char('x') || s.at(1) == QLatin1Char('X')))
        s = QLatin1Char('$') + s.mid(2);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+')))
        negative = s.at(i++) == QLatin1Char('-');
    const bool hex = i < s.size() && s.at(i) == QLatin1Char('$');
    if (hex)
        ++i;
    if (i >= s.size())
        return std::nullopt;
    qint64 value = 0;
    // Hexadecimal takes the full 32 bits ($FFFFFFFF is -1); decimal must fit the signed range.
    const qint64 limit = hex ? 0xFFFFFFFFLL : (negative ? 2147483648LL : 2147483647LL);
    for (; i < s.size(); ++i) {
        const int digit = hexDigitValue(s.at(i).unicode());
        if (digit < 0 || (!hex && digit > 9))
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (hex)
        value = static_cast<qint32>(static_cast<quint32>(value));
    return static_cast<int>(negative ? -value : value);
}

} // namespace nv

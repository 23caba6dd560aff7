// One-shot and shared settings-file operations and the foundation's small helpers; see SettingsFile.h.
#include "foundation/core/SettingsFile.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/AppDir.h"
#include "foundation/core/DateTimeText.h"
#include "foundation/core/FileError.h"
#include "foundation/core/IniFile.h"
#include "foundation/core/Variant.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {
namespace {

// The main thread is the only user of the shared object; the mutex only keeps a stray use from
// another thread from tearing the pointer.
std::mutex gSharedMutex;
// The object OpenIniFile opens, null while none is open; every access holds gSharedMutex.
std::unique_ptr<IniFile> gShared;

// The caller must hold gSharedMutex. Throws std::logic_error naming the operation when nothing is
// open.
IniFile& shared(const char* operation)
{
    if (!gShared)
        throw std::logic_error(std::string(operation) + ": no settings file is open (OpenIniFile first)");
    return *gShared;
}

// True when some process we can see has the file open.
bool openedByAnyProcess(dev_t device, ino_t inode)
{
    // Walks every process directory and each of its descriptor links, stopping at the first match.
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        // Only entries starting with a digit are process ids; the others are skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const QByteArray fdDir = QByteArray("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.constData());
        if (!fds)
            continue; // another user's process, or gone
        while (const dirent* fdEntry = ::readdir(fds)) {
            if (fdEntry->d_name[0] == '.')
                continue;
            struct stat st
            {
            };
            // stat follows the descriptor link to the file itself; the same device and inode mean
            // the same file, even when it is open under another path.
            if (::stat(QByteArray(fdDir + '/' + fdEntry->d_name).constData(), &st) == 0 &&
                st.st_dev == device && st.st_ino == inode) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

QString settingsFilePath(const QString& fileName)
{
    if (fileName.isEmpty())
        return appFile(QStringLiteral("sys.ini"));
    QString path = fileName;
    // Backslashes become slashes, then resolvePathIgnoringCase finds an existing file whose name
    // differs only in letter case.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return resolvePathIgnoringCase(path);
}

void EnsureFileExists(const QString& fileName)
{
    const QString path = settingsFilePath(fileName);
    if (QFileInfo::exists(path))
        return;
    // O_EXCL makes the creation atomic: when two processes race, exactly one creates the file and
    // the other gets EEXIST.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return; // another process was quicker
        throw FileError(path, QStringLiteral("cannot create file: ") + FileError::systemText(errno));
    }
    ::close(fd);
}

QString ReadIniString(const QString& fileName, const QString& section, const QString& ident,
                      const QString& defaultValue)
{
    const QString path = settingsFilePath(fileName);
    // A missing file is created empty first, so the read finds no value and returns the default.
    EnsureFileExists(path);
    return IniFile(path).readString(section, ident, defaultValue);
}

bool ReadIniBool(const QString& fileName, const QString& section, const QString& ident, bool defaultValue)
{
    const QString path = settingsFilePath(fileName);
    EnsureFileExists(path);
    return IniFile(path).readBool(section, ident, defaultValue);
}

int ReadIniInteger(const QString& fileName, const QString& section, const QString& ident, int defaultValue)
{
    // Skips EnsureFileExists, so a missing file stays missing.
    return IniFile(settingsFilePath(fileName)).readInteger(section, ident, defaultValue);
}

void WriteIniString(const QString& fileName, const QString& section, const QString& ident,
                    const QString& value)
{
    const QString path = settingsFilePath(fileName);
    EnsureFileExists(path);
    IniFile(path).writeString(section, ident, value);
}

void WriteIniBool(const QString& fileName, const QString& section, const QString& ident, bool value)
{
    const QString path = settingsFilePath(fileName);
    EnsureFileExists(path);
    IniFile(path).writeBool(section, ident, value);
}

void OpenIniFile(const QString& fileName)
{
    const QString path = settingsFilePath(fileName);
    EnsureFileExists(path);
    std::lock_guard lock(gSharedMutex);
    // A second call keeps the object already open, even for another path, although the file it
    // names is still created.
    if (!gShared)
        gShared = std::make_unique<IniFile>(path);
}

void CloseIniFile()
{
    std::lock_guard lock(gSharedMutex);
    gShared.reset();
}

IniFile* SharedIni()
{
    std::lock_guard lock(gSharedMutex);
    // The pointer is returned after the lock is released, so the caller uses it without the lock.
    return gShared.get();
}

QString IniReadString(const QString& section, const QString& ident, const QString& defaultValue)
{
    std::lock_guard lock(gSharedMutex);
    // The lock is held for the whole read, so CloseIniFile on another thread cannot destroy the
    // object during the call.
    return shared("IniReadString").readString(section, ident, defaultValue);
}

int IniReadInteger(const QString& section, const QString& ident, int defaultValue)
{
    std::lock_guard lock(gSharedMutex);
    return shared("IniReadInteger").readInteger(section, ident, defaultValue);
}

bool IniReadBool(const QString& section, const QString& ident, bool defaultValue)
{
    std::lock_guard lock(gSharedMutex);
    return shared("IniReadBool").readBool(section, ident, defaultValue);
}

void IniWriteString(const QString& section, const QString& ident, const QString& value)
{
    std::lock_guard lock(gSharedMutex);
    shared("IniWriteString").writeString(section, ident, value);
}

void IniWriteInteger(const QString& section, const QString& ident, int value)
{
    std::lock_guard lock(gSharedMutex);
    shared("IniWriteInteger").writeInteger(section, ident, value);
}

void IniWriteBool(const QString& section, const QString& ident, bool value)
{
    std::lock_guard lock(gSharedMutex);
    shared("IniWriteBool").writeBool(section, ident, value);
}

bool FileInUse(const QString& fileName)
{
    const QString path = settingsFilePath(fileName);
    const QByteArray native = path.toLocal8Bit();
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0)
        return false;
    // A missing file is not in use. When the file cannot be opened for reading and writing, access
    // is refused, which counts as in use.
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true; // access refused
    // A non-blocking exclusive flock fails while another descriptor holds a flock on the file. A
    // lock taken here is released by the close.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    // With no lock, /proc is scanned; this descriptor is already closed, so the scan cannot find
    // the check itself.
    return locked || openedByAnyProcess(st.st_dev, st.st_ino);
}

QString TextAfter(const QString& s, const QString& sep)
{
    // Only the first occurrence counts: "a=b=c" split at "=" gives "b=c".
    const qsizetype at = s.indexOf(sep);
    if (at < 0)
        return {};
    return s.mid(at + sep.size());
}

void SplitToList(const QString& s, QStringList& list, const QString& delim)
{
    list.clear();
    // Only the first character of delim is used; an empty delim means a comma.
    const QChar separator = delim.isEmpty() ? QLatin1Char(',') : delim.front();
    QString item;
    QChar quote;
    auto flush = [&] {
        if (!item.isEmpty())
            list << item;
        item.clear();
    };
    // Inside a quote, separators and line breaks stay as text and the quote marks stay in the
    // item. The run ends at the same quote character that opened it. Example: `a,"b,c",,d` split
    // at "," gives a, "b,c" with its quotes, and d; the empty item between the two commas is
    // dropped.
    for (const QChar c : s) {
        if (!quote.isNull()) {
            item += c;
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            item += c;
        } else if (c == separator || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            flush();
        } else {
            item += c;
        }
    }
    // Adds the last item, which has no separator after it.
    flush();
}

QString VarToText(const QVariant& v)
{
    if (VarIsEmptyOrNull(v))
        return {};
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        // Booleans give "True" or "False" rather than Qt's lower-case text.
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime:
        return dateTimeText(v.toDateTime());
    case QMetaType::QByteArray:
        return DecodeAnsi(v.toByteArray());
    default:
        break;
    }
    // Currency is a registered custom type, so its id cannot be a case label. It is written with
    // up to 19 significant digits.
    if (v.metaType() == QMetaType::fromType<Currency>())
        return QString::number(v.value<Currency>().toDouble(), 'g', 19);
    return v.toString();
}

int VariantToInt(const QVariant& v)
{
    // An empty text form covers unassigned, null and empty-string values alike.
    const QString text = VarToText(v);
    if (text.isEmpty())
        return 0;
    double number = 0;
    if (v.metaType() == QMetaType::fromType<Currency>()) {
        number = v.value<Currency>().toDouble();
    } else if (v.metaType().id() == QMetaType::Bool) {
        number = v.toBool() ? 1 : 0;
    } else {
        bool ok = false;
        // Other types parse their text, and surrounding blanks are allowed: " 12.5 " gives 12.5,
        // while "abc" throws.
        number = text.trimmed().toDouble(&ok);
        if (!ok || text.trimmed().isEmpty())
            throw std::invalid_argument("VariantToInt: \"" + text.toStdString() + "\" is not a number");
    }
    // For example, 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    const double rounded = std::nearbyint(number); // the default rounding mode sends halves to even
    // Written as a negation so that a NaN, for which both comparisons are false, is also rejected.
    // The bounds are the limits of a 32-bit int.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw std::out_of_range("VariantToInt: " + text.toStdString() + " is beyond the integer range");
    return static_cast<int>(rounded);
}

} // namespace nv

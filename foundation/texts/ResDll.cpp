// The brand library's loaders; see ResDll.h.
#include "foundation/texts/ResDll.h"

#include "foundation/core/AppDir.h"
#include "foundation/texts/PeResourceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMetaProperty>
#include <QObject>

#include <array>
#include <mutex>
#include <optional>

namespace nv {

namespace {

constexpr int MaxStringLength = 253;
// A brand library holds a few texts and pictures; anything far larger is not one.
constexpr qint64 MaxLibrarySize = 64 * 1024 * 1024;

struct ResDllState
{
    std::mutex mutex;
    std::optional<PeResourceReader> library; // set once a file was read and proved to be a PE image
    QString identity;                        // string 1 of the library, trimmed
    std::optional<QString> key;              // the word string 1 must equal; built on first use
    std::array<QString, 8> brandTexts;       // strings 2 to 9 as read at start-up
};

ResDllState& State()
{
    static ResDllState state;
    return state;
}

// The identity word, put together from the character tables one character at a time so that it is
// never stored whole in the program.
QString buildIdentityWord()
{
    static const char digits[] = "0123456789";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const struct
    {
        bool digit;
        int index;
    } picks[] = {{false, 39}, {false, 21}, {true, 8},   {false, 18},
                 {false, 36}, {true, 3},   {false, 19}, {false, 42}};
    QString word;
    for (const auto& pick : picks)
        word.append(QLatin1Char(pick.digit ? digits[pick.index] : letters[pick.index]));
    return word;
}

const QString& keyLocked(ResDllState& state)
{
    if (!state.key)
        state.key = buildIdentityWord();
    return *state.key;
}

QString libraryPath()
{
    return appFile(QStringLiteral("ResString.dll"));
}

// The identity word as the check sees it: blanks and control characters around it do not count
// (resource compilers often store a closing NUL with the text).
QString trimmedIdentity(const QString& text)
{
    auto ignored = [](QChar c) {
        return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && ignored(text.at(begin)))
        ++begin;
    while (end > begin && ignored(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString readStringLocked(const ResDllState& state, int id)
{
    const std::optional<QString> text = state.library->string(id);
    return text ? text->left(MaxStringLength) : QString();
}

// Reads the library when it is not read yet. False when it is missing or cannot be read; the next
// call then tries again.
bool ensureLoadedLocked(ResDllState& state)
{
    if (state.library)
        return true;
    const QString path = libraryPath();
    if (!QFileInfo::exists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxLibrarySize)
        return false;
    PeResourceReader reader(file.readAll());
    if (!reader.isValid())
        return false;
    state.library = std::move(reader);
    state.identity = trimmedIdentity(readStringLocked(state, 1));
    return true;
}

bool genuineLocked(ResDllState& state)
{
    return state.identity == keyLocked(state);
}

} // namespace

QString GetResDllString(int id)
{
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    if (!ensureLoadedLocked(state))
        return QString();
    if (id != 1 && !genuineLocked(state))
        return QString();
    return readStringLocked(state, id);
}

bool LoadResDllImage(QImage& image, const QString& resName, const QString& resType)
{
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    if (!ensureLoadedLocked(state) || !genuineLocked(state))
        return false;
    const char* format = nullptr;
    if (resType == QLatin1String("JPEG"))
        format = "JPEG";
    else if (resType == QLatin1String("BMP"))
        format = "BMP";
    else if (resType == QLatin1String("GIF"))
        format = "GIF";
    else
        return true;
    const std::optional<QByteArray> bytes = state.library->resource(resType, resName);
    if (!bytes)
        return true;
    QImage decoded;
    if (decoded.loadFromData(*bytes, format))
        image = decoded;
    return true;
}

void SetPropFromResDll(QObject* control, const QString& propName, int id)
{
    if (!control || propName.isEmpty())
        return;
    const QString text = GetResDllString(id);
    if (text.isEmpty())
        return;
    const QMetaObject* meta = control->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::fromLatin1(property.name()).compare(propName, Qt::CaseInsensitive) != 0)
            continue;
        if (property.isWritable() && property.metaType() == QMetaType::fromType<QString>())
            property.write(control, text);
        return;
    }
}

void SetResDllKey(const QString& key)
{
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    state.key = key.isEmpty() ? buildIdentityWord() : key;
}

QString ResDllKey()
{
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    return keyLocked(state);
}

void LoadResStrings()
{
    std::array<QString, 8> texts;
    for (int n : {2, 3, 4, 6, 5, 7, 8, 9})
        texts[n - 2] = GetResDllString(n);
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    state.brandTexts = texts;
}

QString BrandText(int n)
{
    if (n < 2 || n > 9)
        return QString();
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    return state.brandTexts[n - 2];
}

QString BrandText2()
{
    return BrandText(2);
}
QString BrandText3()
{
    return BrandText(3);
}
QString BrandText4()
{
    return BrandText(4);
}
QString BrandText5()
{
    return BrandText(5);
}
QString BrandText6()
{
    return BrandText(6);
}
QString BrandText7()
{
    return BrandText(7);
}
QString BrandText8()
{
    return BrandText(8);
}
QString BrandText9()
{
    return BrandText(9);
}

void releaseResDll()
{
    ResDllState& state = State();
    std::lock_guard lock(state.mutex);
    state.library.reset();
    state.identity.clear();
}

} // namespace nv

// Scanning the CJK ideographs for the ones whose GB18030 bytes are valid UTF-8; see AmbiguousWords.h.
#include "tests/support/AmbiguousWords.h"

#include "foundation/core/AnsiText.h"

#include <algorithm>

namespace nv::test {

QStringList AmbiguousChineseCharacters()
{
    // The static lambda runs the scan once per process; every later call returns the same cached
    // list.
    static const QStringList found = [] {
        QStringList list;
        for (char16_t code = 0x4E00; code <= 0x9FA5; ++code) {
            const QString character(QChar{code});
            const QByteArray bytes = EncodeAnsi(character);
            // A character qualifies only if its GB18030 form has at least two bytes, those bytes
            // are valid UTF-8, and decoding them as UTF-8 gives something else.
            if (bytes.size() >= 2 && isValidUtf8(bytes) && QString::fromUtf8(bytes) != character)
                list << character;
        }
        return list;
    }();
    return found;
}

QStringList AmbiguousChineseWords(int count)
{
    const QStringList characters = AmbiguousChineseCharacters();
    QStringList words;
    if (characters.size() < 2 || count <= 0)
        return words;
    // The step spreads words across the scan. For example, 300 characters and count 4 give a step
    // of 60, which pairs indices 0/299, 60/239, 120/179 and 180/119. When the list is short, the
    // loop stops at the end and returns fewer than `count` words.
    const qsizetype step = std::max<qsizetype>(1, characters.size() / (count + 1));
    for (qsizetype i = 0; words.size() < count && i + 1 < characters.size(); i += step)
        words << characters.at(i) + characters.at(characters.size() - 1 - i);
    return words;
}

} // namespace nv::test

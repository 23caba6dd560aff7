// Chinese words whose GB18030 bytes are also well-formed UTF-8: the words that a decoder guessing the
// encoding per value misreads ("模" is C4 A3 in GB18030, which as UTF-8 is "ģ"). Found by scanning
// the CJK ideographs rather than listed by hand, so a test covers whichever characters qualify.
#pragma once

#include <QString>
#include <QStringList>

namespace nv::test {

// The ideographs U+4E00..U+9FA5 whose GB18030 form is valid UTF-8, in code order.
QStringList AmbiguousChineseCharacters();

// `count` distinct two-character words made of such characters, taken from across the whole scan;
// each word's GB18030 bytes are valid UTF-8 that decodes to other (non-CJK) letters.
QStringList AmbiguousChineseWords(int count);

} // namespace nv::test

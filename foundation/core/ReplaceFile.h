// Replacing a whole file so that readers see the old contents or the new, never a mixture: the
// bytes go to a temporary file beside it, which is then renamed over it. Not flushed to disk: for
// files rewritten often whose last version may be lost in a power cut (logs, copies of published
// data); settings files use IniFile, which flushes.
#pragma once

#include <QByteArray>
#include <QString>

namespace nv {

// A new file gets `newFileMode`; an existing one keeps its mode. Throws FileError naming the file.
void replaceFileContents(const QString& fileName, const QByteArray& bytes, unsigned newFileMode = 0600);

} // namespace nv

// Whole-file replacement through a temporary file and a rename; see ReplaceFile.h.
#include "foundation/core/ReplaceFile.h"

#include "foundation/core/FileError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

void replaceFileContents(const QString& fileName, const QByteArray& bytes, unsigned newFileMode)
{
    const QByteArray target = QFile::encodeName(fileName);
    // mkostemp replaces the six X's in place with a unique suffix. The temporary sits in the
    // target's folder, so the rename stays within one file system.
    QByteArray name = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(fileName, FileError::systemText(errno));
    struct stat st;
    // Keeps the permission bits of the existing target; when stat fails, as for a missing file,
    // newFileMode is used.
    const mode_t mode = ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(newFileMode);
    bool ok = ::fchmod(fd, mode) == 0;
    // write may take fewer bytes than asked, so this loops until all are written and retries after
    // a signal interrupt. A zero or negative count ends the loop as a failure.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // errno is saved here because close may overwrite it.
    const int error = ok ? 0 : errno;
    ::close(fd);
    if (!ok || ::rename(name.constData(), target.constData()) != 0) {
        // A write failure reports its saved errno; a rename failure reports the rename's own
        // errno.
        const int why = ok ? errno : error;
        ::unlink(name.constData());
        throw FileError(fileName, FileError::systemText(why));
    }
}

} // namespace nv

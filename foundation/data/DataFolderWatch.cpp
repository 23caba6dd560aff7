// Change notifications of the database folders; see DataFolderWatch.h.
#include "foundation/data/DataFolderWatch.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace nv {

namespace {

// One inotify descriptor serves the whole process. byFolder maps each watched folder to its watch
// descriptor, and changes counts every event read so far. The counter only grows, so a caller
// compares two readings to learn whether anything happened in between.
struct Watches
{
    std::mutex mutex;
    int fd = -1;
    // Set once inotify_init1 has failed, so later calls give up at once instead of trying again.
    bool failed = false;
    QHash<QString, int> byFolder;
    std::uint64_t changes = 0;

    // Reads the pending events; the mutex is held.
    void drain()
    {
        if (fd < 0)
            return;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // The descriptor is non-blocking, so a read with nothing pending fails and ends the
            // drain, as does end of file. Only an interrupted read is retried.
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++changes;
                // The watch is gone with its folder: the folder is watched afresh when asked again.
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    for (auto it = byFolder.begin(); it != byFolder.end(); ++it)
                        if (it.value() == event->wd) {
                            // With IN_IGNORED the kernel has already dropped the watch; for the
                            // other kinds it is removed here.
                            if (!(event->mask & IN_IGNORED))
                                inotify_rm_watch(fd, event->wd);
                            byFolder.erase(it);
                            break;
                        }
                }
                // Each record is the event header followed by len bytes of name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
};

Watches& watches()
{
    static Watches all;
    return all;
}

} // namespace

bool DataFolderWatch::watch(const QString& folder)
{
    Watches& w = watches();
    std::lock_guard lock(w.mutex);
    if (w.fd < 0) {
        if (w.failed)
            return false;
        w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w.fd < 0) {
            w.failed = true;
            return false;
        }
    }
    // Draining first drops a folder whose watch has ended, so it is watched afresh below rather
    // than taken as still watched.
    w.drain();
    if (w.byFolder.contains(folder))
        return true;
    const int wd = inotify_add_watch(w.fd, QFile::encodeName(folder).constData(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    // A failure records nothing, so the next call for this folder tries again.
    if (wd < 0)
        return false;
    w.byFolder.insert(folder, wd);
    return true;
}

std::uint64_t DataFolderWatch::changes()
{
    Watches& w = watches();
    std::lock_guard lock(w.mutex);
    w.drain();
    return w.changes;
}

} // namespace nv

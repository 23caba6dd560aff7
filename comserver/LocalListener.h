// A listening Unix stream socket in a folder only this user can enter (0700, the socket itself 0600),
// so that no other user's process can even reach it; whoever connects is checked once more by the
// owner (LocalSocket::peerUid). accept() blocks until a peer connects or close() is called from another
// thread. The socket's file is removed by close().
#pragma once

#include "comserver/LocalSocket.h"

#include <QString>

#include <atomic>

namespace nv::com {

class LocalListener
{
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // This user's folder for such sockets: "nvsoft-<uid>" in $XDG_RUNTIME_DIR, else in /tmp. Made
    // when missing; refused (empty, with the reason in *error) when it is not a folder of this user
    // that nobody else may enter, which is what keeps other users out.
    static QString privateFolder(QString* error);
    // Listens at a new path in privateFolder(), "<pid>-<n>-<random>.sock": unique to this listener,
    // and never repeated by a later process that happens to get the same process number.
    bool listen(QString* error);
    // Listens at `path` (a file there is replaced); its folder must be private already.
    bool listenAt(const QString& path, QString* error);
    const QString& path() const { return m_path; }
    bool isListening() const { return m_fd >= 0; }

    // The next connection, or an invalid socket once close() was called or when none came within
    // `timeoutMs` (-1: no limit); isClosed() tells which.
    LocalSocket accept(int timeoutMs = -1);
    bool isClosed() const { return m_closing.load(); }
    // Removes the socket's file and wakes accept(); nothing more is accepted.
    void close();

private:
    int m_fd = -1;
    int m_wakeFd = -1;
    QString m_path;
    std::atomic<bool> m_closing{false};
};

} // namespace nv::com

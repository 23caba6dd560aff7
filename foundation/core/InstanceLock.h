// A lock held by at most one process at a time, under a name: what a named mutex gave the Windows
// programs to keep a second copy from running. It is an flock on AppDir + "run/<name>.lock", so it
// ends with the process that holds it, however that process ends. Two InstanceLock objects of one
// name exclude each other within one process too.
#pragma once

#include <QString>

namespace nv {

class InstanceLock
{
public:
    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when nobody holds it; false when another holder has it. Throws FileError,
    // naming the lock file, when the file cannot be created.
    bool tryLock();
    bool isLocked() const { return m_fd >= 0; }
    void unlock();
    // The lock file; characters that could leave the "run" folder are replaced by '_'.
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace nv

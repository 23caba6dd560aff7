// The named single-holder lock.
#include "foundation/core/InstanceLock.h"
#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using nv::test::TempAppDir;

TEST(InstanceLock, OneHolderAtATimeAcrossObjectsAndProcesses)
{
    // The lock file is expected under this temporary folder's run directory, as the path check
    // below shows.
    TempAppDir dir;
    nv::InstanceLock first("NvsoftDataServer");
    ASSERT_TRUE(first.tryLock());
    EXPECT_EQ(first.lockFilePath(), dir.file("run/NvsoftDataServer.lock"));
    nv::InstanceLock second("NvsoftDataServer");
    // A second object with the same name is refused even inside the same process.
    EXPECT_FALSE(second.tryLock());
    nv::InstanceLock other("NvsoftPosServer");
    EXPECT_TRUE(other.tryLock());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 0 means the child was refused; 1 would mean it took a lock the parent holds.
        nv::InstanceLock inChild("NvsoftDataServer");
        ::_exit(inChild.tryLock() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process got the held lock";

    first.unlock();
    // Once released, the previously refused object can take the lock on a retry.
    EXPECT_TRUE(second.tryLock());
}

TEST(InstanceLock, NamesStayInsideTheRunFolder)
{
    TempAppDir dir;
    // Separators and ".." in the name must not move the lock file out of run/, and no slash may
    // remain in its file part.
    nv::InstanceLock lock("..\\../Global\\x");
    EXPECT_TRUE(lock.lockFilePath().startsWith(dir.file("run/")));
    EXPECT_FALSE(lock.lockFilePath().mid(dir.file("run/").size()).contains('/'));
    EXPECT_TRUE(lock.tryLock());
}

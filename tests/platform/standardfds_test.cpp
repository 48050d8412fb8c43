// Closed standard descriptors are opened on /dev/null; open ones stay as they are. Each case
// runs in a child process, whose descriptors the test may close.
#include "platform/posix/standardfds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string TargetOf(int fd) {
    char szTarget[256] = {};
    const std::string strLink = "/proc/self/fd/" + std::to_string(fd);
    return readlink(strLink.c_str(), szTarget, sizeof szTarget - 1) > 0 ? szTarget : "";
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    // Bit i set: descriptor i starts closed; the others are a pipe's ends of the test's.
    for (int nClosed = 0; nClosed < 8; ++nClosed) {
        SCOPED_TRACE(nClosed);
        int anPipe[2];
        ASSERT_EQ(pipe(anPipe), 0);
        const std::string strPipe = TargetOf(anPipe[0]);
        const pid_t pid = fork();
        if (pid == 0) {
            for (int fd = 0; fd < 3; ++fd)
                dup2(anPipe[fd == 0 ? 0 : 1], fd);
            close(anPipe[0]);
            close(anPipe[1]);
            for (int fd = 0; fd < 3; ++fd)
                if (nClosed & (1 << fd))
                    close(fd);
            if (!XOpenMissingStandardDescriptors())
                _exit(10);
            for (int fd = 0; fd < 3; ++fd) {
                const std::string strWanted = (nClosed & (1 << fd)) ? "/dev/null" : strPipe;
                if (TargetOf(fd) != strWanted)
                    _exit(20 + fd);
            }
            _exit(0);
        }
        close(anPipe[0]);
        close(anPipe[1]);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    }
}

} // namespace

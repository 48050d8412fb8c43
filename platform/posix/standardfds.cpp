// Standard descriptors opened on /dev/null when closed.
#include "platform/posix/standardfds.h"
#include "platform/posix/ownedfd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool XOpenMissingStandardDescriptors() {
    bool bAll = true;
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, since those below it are open by now.
        XOwnedFd null(open("/dev/null", O_RDWR));
        if (null.Get() == fd) {
            null.Release(); // it is the standard descriptor now
            continue;
        }
        if (!null.IsOpen() || dup2(null.Get(), fd) != fd)
            bAll = false;
    }
    return bAll;
}

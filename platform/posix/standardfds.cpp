// Standard descriptors opened on /dev/null when closed.
#include "platform/posix/standardfds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool XOpenMissingStandardDescriptors() {
    bool bAll = true;
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, since those below it are open by now.
        const int nNull = open("/dev/null", O_RDWR);
        if (nNull == fd)
            continue;
        if (nNull < 0 || dup2(nNull, fd) != fd)
            bAll = false;
        if (nNull >= 0)
            close(nNull);
    }
    return bAll;
}

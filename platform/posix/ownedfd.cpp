/*
 * Swaps the held descriptor for another, closing the old one unless the numbers match.
 */
#include "platform/posix/ownedfd.h"

#include <cerrno>
#include <unistd.h>

void XOwnedFd::Reset(int fd) {
    if (m_fd >= 0 && m_fd != fd) {
        const int nError = errno;
        close(m_fd);
        errno = nError;
    }
    m_fd = fd;
}

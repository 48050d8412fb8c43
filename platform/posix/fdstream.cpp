#include "platform/posix/fdstream.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace {

int DescriptorOf(void* pCookie) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(pCookie));
}

ssize_t ReadDescriptor(void* pCookie, char* pBuffer, std::size_t nSize) {
    ssize_t n;
    do
        n = read(DescriptorOf(pCookie), pBuffer, nSize);
    while (n < 0 && errno == EINTR);
    return n;
}

// All of it, as a file stream writes: a short write is followed by one for the rest, whose
// failure (a full disk, a size limit) is the stream's error.
ssize_t WriteDescriptor(void* pCookie, const char* pData, std::size_t nSize) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = write(DescriptorOf(pCookie), pData + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

int SeekDescriptor(void* pCookie, off64_t* pOffset, int nWhence) {
    const off64_t nAt = lseek64(DescriptorOf(pCookie), *pOffset, nWhence);
    if (nAt < 0)
        return -1;
    *pOffset = nAt;
    return 0;
}

int CloseDescriptor(void* pCookie) {
    return close(DescriptorOf(pCookie));
}

} // namespace

std::FILE* XOpenDescriptorStream(int fd, const char* pszMode) {
    const cookie_io_functions_t calls = {ReadDescriptor, WriteDescriptor, SeekDescriptor,
                                         CloseDescriptor};
    return fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), pszMode, calls);
}

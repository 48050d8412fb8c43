#include "descriptor.h"

#include <unistd.h>
#include <utility>

namespace vpack {

Descriptor::Descriptor(Descriptor&& other) noexcept : m_nFd(std::exchange(other.m_nFd, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        m_nFd = std::exchange(other.m_nFd, -1);
    }
    return *this;
}

int Descriptor::Close() {
    if (m_nFd < 0)
        return 0;
    return ::close(std::exchange(m_nFd, -1));
}

void Descriptor::Reset() {
    if (m_nFd >= 0)
        (void)Close(); // given up: the caller has no use for how the close went
}

} // namespace vpack

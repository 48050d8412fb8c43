// A descriptor with one owner, closed when its owner goes.
#pragma once

// Move-only. Closing keeps errno, so that a failure path can let the descriptor go and still
// report the error that made it fail. What close itself returns is not looked at: the
// descriptor is gone either way, and a write's failure is seen by the write.
class XOwnedFd {
  public:
    XOwnedFd() = default;
    explicit XOwnedFd(int fd) : m_fd(fd) {}
    XOwnedFd(XOwnedFd&& other) noexcept : m_fd(other.Release()) {}
    XOwnedFd& operator=(XOwnedFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    XOwnedFd(const XOwnedFd&) = delete;
    XOwnedFd& operator=(const XOwnedFd&) = delete;
    ~XOwnedFd() { Reset(); }

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Hands the descriptor to a new owner (a stream, another process's table).
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held, if any, and holds fd instead.
    void Reset(int fd = -1);

  private:
    int m_fd = -1;
};

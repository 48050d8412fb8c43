// A file descriptor the tool holds open past the call that opened it: closed when its holder lets
// it go, or by Close when the caller must hear how the close went.
#pragma once

namespace vpack {

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int nFd) : m_nFd(nFd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_nFd; }
    bool IsOpen() const { return m_nFd >= 0; }
    // Closes it and gives close's result: 0, or -1 with errno set. A writer needs it, since a
    // failed close can mean its data did not reach the file.
    int Close();
    // Closes it without a result: for what is given up, where nothing is left to save.
    void Reset();

  private:
    int m_nFd = -1;
};

} // namespace vpack

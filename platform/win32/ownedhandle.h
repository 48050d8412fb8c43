// A kernel handle with one owner, closed when its owner goes.
#pragma once

#include <windows.h>

// Move-only. Both of the values Win32 uses for "no handle" (null and INVALID_HANDLE_VALUE) count
// as empty. What CloseHandle returns is not looked at: the handle is gone either way, and the
// owner has nothing left to do with it. Closing keeps the thread's last error, so that a failure
// path can let the handle go and still report what made it fail.
class XOwnedHandle {
  public:
    XOwnedHandle() = default;
    explicit XOwnedHandle(HANDLE h) : m_h(h) {}
    XOwnedHandle(XOwnedHandle&& other) noexcept : m_h(other.Release()) {}
    XOwnedHandle& operator=(XOwnedHandle&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    XOwnedHandle(const XOwnedHandle&) = delete;
    XOwnedHandle& operator=(const XOwnedHandle&) = delete;
    ~XOwnedHandle() { Reset(); }

    HANDLE Get() const { return m_h; }
    bool IsOpen() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    // Where a call that opens a handle stores it; the one held before is closed first.
    HANDLE* Out() {
        Reset();
        return &m_h;
    }
    // Hands the handle to a new owner.
    HANDLE Release() {
        const HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    // Closes the one held, if any, and holds h instead.
    void Reset(HANDLE h = nullptr) {
        if (IsOpen()) {
            const DWORD dwError = GetLastError();
            CloseHandle(m_h);
            SetLastError(dwError);
        }
        m_h = h;
    }

  private:
    HANDLE m_h = nullptr;
};

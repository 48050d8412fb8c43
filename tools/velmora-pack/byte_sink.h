// Where the tool's writers put their bytes: a file, or memory.
#pragma once

#include "failure.h"

#include <cstddef>
#include <vector>

namespace vpack {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool Write(const unsigned char* p, std::size_t n, Failure& failure) = 0;
};

class MemorySink : public ByteSink {
  public:
    explicit MemorySink(std::vector<unsigned char>& out) : m_out(out) {}
    bool Write(const unsigned char* p, std::size_t n, Failure&) override {
        m_out.insert(m_out.end(), p, p + n);
        return true;
    }

  private:
    std::vector<unsigned char>& m_out;
};

} // namespace vpack

// Test-only view of the heap calls that the code under test makes (free and realloc), through
// link-time wrapping; see CMakeLists.txt.
#pragma once

#include <vector>

namespace allocspy {

// False where the test build could not wrap the heap calls; tests that need the spy skip then.
bool Available();

// Records, in order, every block handed to free() while it is alive.
class FreeLog {
  public:
    FreeLog();
    ~FreeLog();
    std::vector<const void*> Blocks() const;

  private:
    FreeLog(const FreeLog&) = delete;
    FreeLog& operator=(const FreeLog&) = delete;
};

// While alive, every realloc() returns a new block and scribbles over and frees the old one, so
// code that keeps reading through a pointer into the old block reads garbage (and valgrind
// reports it).
class MovingRealloc {
  public:
    MovingRealloc();
    ~MovingRealloc();

  private:
    MovingRealloc(const MovingRealloc&) = delete;
    MovingRealloc& operator=(const MovingRealloc&) = delete;
};

// While alive, every realloc() fails.
class FailingRealloc {
  public:
    FailingRealloc();
    ~FailingRealloc();

  private:
    FailingRealloc(const FailingRealloc&) = delete;
    FailingRealloc& operator=(const FailingRealloc&) = delete;
};

} // namespace allocspy

// Skips the current test where the spy is not available.
#define REQUIRE_SPY()                                                                              \
    do {                                                                                           \
        if (!allocspy::Available()) {                                                              \
            GTEST_SKIP() << "heap calls cannot be wrapped with this linker";                       \
        }                                                                                          \
    } while (0)

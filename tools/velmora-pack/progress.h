// How far a pack has come, as one line on stderr redrawn in place: files and bytes done of the
// total. Drawn only where someone watches (stderr a terminal, not -q) and only once the run has
// taken about a second, so that a pipe, a log or a quick run gets none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vpack {

class ProgressMeter {
  public:
    using Clock = std::function<double()>; // seconds, from any start

    // bShown false: the meter draws nothing at all.
    ProgressMeter(std::ostream& out, bool bShown, Clock clock = SteadySeconds);

    void Start(std::size_t nFiles, std::uint64_t nBytes);
    // The totals done so far.
    void Advance(std::size_t nFilesDone, std::uint64_t nBytesDone);
    // Draws the final state and ends the line, when a line was drawn.
    void Finish();

    static double SteadySeconds();

  private:
    void Draw();

    std::ostream& m_out;
    bool m_bShown;
    Clock m_clock;
    double m_fStart = 0;
    double m_fLastDrawn = -1;
    std::size_t m_nFiles = 0;
    std::uint64_t m_nBytes = 0;
    std::size_t m_nFilesDone = 0;
    std::uint64_t m_nBytesDone = 0;
    std::size_t m_nLastWidth = 0;
};

// "1.92 GB", "812 kB", "17 bytes": sizes as a person reads them (powers of 1000).
std::string DescribeSize(std::uint64_t nBytes);

} // namespace vpack

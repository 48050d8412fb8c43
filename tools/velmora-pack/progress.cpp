/*
 * Draws a one-line progress display that overwrites itself, and formats byte counts for people.
 * Start records the totals and the starting time, Advance stores the running counts and redraws
 * when enough time has passed, and Finish closes the line. Start must come first, since the
 * elapsed time and the percentage depend on it.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>

namespace vpack {
namespace {

constexpr double kQuietSeconds = 1.0;  // a run shorter than this shows nothing
constexpr double kRedrawSeconds = 0.1; // a terminal need not be redrawn more often

} // namespace

double ProgressMeter::SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ProgressMeter::ProgressMeter(std::ostream& out, bool bShown, Clock clock)
    : m_out(out), m_bShown(bShown), m_clock(std::move(clock)) {}

void ProgressMeter::Start(std::size_t nFiles, std::uint64_t nBytes) {
    m_nFiles = nFiles;
    m_nBytes = nBytes;
    if (m_bShown)
        m_fStart = m_clock();
}

void ProgressMeter::Advance(std::size_t nFilesDone, std::uint64_t nBytesDone) {
    m_nFilesDone = nFilesDone;
    m_nBytesDone = nBytesDone;
    if (!m_bShown)
        return;
    const double fNow = m_clock();
    if (fNow - m_fStart < kQuietSeconds)
        return;
    // A negative m_fLastDrawn means that nothing has been drawn yet, so the first line skips this
    // wait.
    if (m_fLastDrawn >= 0 && fNow - m_fLastDrawn < kRedrawSeconds)
        return;
    m_fLastDrawn = fNow;
    Draw();
}

// Draws once more regardless of the redraw interval, so the last counts are shown even if Advance
// held them back.
void ProgressMeter::Finish() {
    if (!m_bShown || m_fLastDrawn < 0)
        return;
    Draw();
    m_out << "\n";
    m_out.flush();
}

void ProgressMeter::Draw() {
    // A total of zero bytes counts as done, which also avoids dividing by zero.
    const unsigned nPercent =
        m_nBytes == 0 ? 100u : static_cast<unsigned>(m_nBytesDone * 100 / m_nBytes);
    std::string strLine = DescribeSize(m_nBytesDone) + " of " + DescribeSize(m_nBytes) + " (" +
                          std::to_string(nPercent) + "%), " + std::to_string(m_nFilesDone) +
                          " of " + std::to_string(m_nFiles) + " files";
    const std::size_t nWidth = strLine.size();
    if (nWidth < m_nLastWidth) // the rest of a longer line drawn before
        strLine.append(m_nLastWidth - nWidth, ' ');
    // The width without padding, so blanks are not carried into later lines.
    m_nLastWidth = nWidth;
    m_out << "\r" << strLine;
    m_out.flush();
}

std::string DescribeSize(std::uint64_t nBytes) {
    if (nBytes < 1000)
        return std::to_string(nBytes) + (nBytes == 1 ? " byte" : " bytes");
    const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double fValue = static_cast<double>(nBytes) / 1000;
    std::size_t nUnit = 0;
    // 1920000000 bytes start as 1920000 kB, pass 1920 MB and stop at 1.92, printed as "1.92 GB".
    while (fValue >= 999.95 && nUnit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        fValue /= 1000;
        ++nUnit;
    }
    char szText[32];
    std::snprintf(szText, sizeof szText,
                  fValue < 10    ? "%.2f %s"
                  : fValue < 100 ? "%.1f %s"
                                 : "%.0f %s",
                  fValue, kUnits[nUnit]);
    return szText;
}

} // namespace vpack

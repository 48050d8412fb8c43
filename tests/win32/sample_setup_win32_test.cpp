// The Windows sample installer's record (VELMORA_SETUP_RECORD): installers that the launcher
// starts at once append to one file, and each record arrives whole.
#include "winsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// The records of a file, each "command line: ...\r\nworking directory: ...\r\n".
std::vector<std::string> RecordsOf(const std::string& strText) {
    std::vector<std::string> records;
    const std::string kStart = "command line: ";
    // Text before the first marker is dropped, and a file without a marker gives no records.
    std::size_t nAt = strText.find(kStart);
    while (nAt != std::string::npos) {
        // The search starts past the current marker, or it would find the same record again.
        const std::size_t nNext = strText.find(kStart, nAt + kStart.size());
        // The last record has no successor: npos as the length takes the rest of the text, damaged
        // bytes included, so they show up in the comparison.
        records.push_back(strText.substr(nAt, nNext == std::string::npos ? nNext : nNext - nAt));
        nAt = nNext;
    }
    return records;
}

// Starts the sample installer with the arguments, suspended, in its folder; the expected record
// goes to expected.
bool StartSuspended(const std::string& strDir, const std::string& strArgs,
                    std::vector<PROCESS_INFORMATION>& started, std::vector<std::string>& expected) {
    // With no separate program name passed, Windows takes the program from this line; the quotes
    // keep a folder with spaces in one piece.
    std::string strCommand = "\"" + strDir + "\\setup.exe\" " + strArgs;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        strDir.c_str(), &si, &pi))
        return false;
    // Both lists grow only after a successful start. The handles now belong to the caller, who
    // must close them.
    started.push_back(pi);
    expected.push_back("command line: " + strCommand + "\r\nworking directory: " + strDir + "\r\n");
    return true;
}

// Rounds of installers let go together, so that their writes meet.
TEST(SampleSetup, RecordsOfInstallersStartedAtOnceAreEachWhole) {
    const int kRounds = 4;
    const int kStartsPerRound = 24;
    TempDir dir;
    ASSERT_TRUE(testsupport::PlaceSampleInstaller(dir.path()));
    const std::string strRecord = dir.path() + "\\record.txt";
    // Set before the first start, because each child gets its copy of the environment when it is
    // created.
    SetEnvironmentVariableA("VELMORA_SETUP_RECORD", strRecord.c_str());
    std::vector<std::string> expected;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        std::vector<PROCESS_INFORMATION> started;
        // Numbers never repeat, since i stays below 100: round 3, start 5 gives 305. Each expected
        // record is therefore unique.
        for (int i = 0; i < kStartsPerRound; ++i)
            EXPECT_TRUE(StartSuspended(
                dir.path(), "main.xnq run " + std::to_string(nRound * 100 + i), started, expected))
                << GetLastError();
        // Resumed only once the whole round exists; resuming inside the loop above would spread
        // the writes out.
        for (const PROCESS_INFORMATION& pi : started)
            ResumeThread(pi.hThread);
        for (const PROCESS_INFORMATION& pi : started) {
            // The file is read only after these waits, so a slow installer is not mistaken for a
            // lost record.
            EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
            // Starts as a failure, so an unanswered query does not pass; the installer itself
            // returns 4 when it could not append.
            DWORD dwExit = 1;
            GetExitCodeProcess(pi.hProcess, &dwExit);
            EXPECT_EQ(dwExit, 0u);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    SetEnvironmentVariableA("VELMORA_SETUP_RECORD", nullptr);
    std::vector<std::string> records = RecordsOf(testsupport::ReadFile(strRecord));
    // set_difference needs both ranges sorted, and the order in which the installers wrote is not
    // fixed.
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> missing, damaged;
    std::set_difference(expected.begin(), expected.end(), records.begin(), records.end(),
                        std::back_inserter(missing));
    std::set_difference(records.begin(), records.end(), expected.begin(), expected.end(),
                        std::back_inserter(damaged));
    EXPECT_EQ(records.size(), expected.size());
    // The message is evaluated only when the check fails, so missing[0] is not touched on an empty
    // list.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: " << missing[0];
    EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged, the first: " << damaged[0];
}

} // namespace

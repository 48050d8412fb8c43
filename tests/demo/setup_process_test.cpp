// The built setup.exe as the launcher starts it: the record of its argument vector and working
// directory, its exit status, the hold of its script, and its failures.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts the built installer as a child process with a hand-made argument vector and environment,
// then compares its exit status, stderr and record file with expected text. RunInstaller starts,
// waits and reads in that order; the test of an open script uses StartInstaller directly, because
// it must look while the process lives. Each test has its own temporary folder, which is the
// child's working directory and holds its output files. The record contains the process id, so the
// expected text can be built only after the start. The tests expect status 0 for success, 1
// without a display, 2 for bad input and 4 for an unwritable record.
const std::string kInstaller = VELMORA_SAMPLE_INSTALLER;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Env = std::vector<std::string>; // "NAME=value"

// Starts setup.exe in strCwd with exactly the arguments and environment given (no DISPLAY
// unless env names one); its stderr goes to strStderr.
pid_t StartInstaller(const std::string& strCwd, const std::vector<std::string>& args,
                     const Env& env, const std::string& strStderr) {
    pid_t pid = fork();
    // The parent leaves here, with the child's id or with -1 when fork failed. The code below runs
    // in the child alone and must never return into the test runner.
    if (pid != 0)
        return pid;
    int fd = open(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The stderr file is opened before the change of folder, so a relative path would still be
    // taken from the test's own directory. _exit skips the exit handlers and stdio buffers
    // inherited from the parent; 127 is a status that no test expects.
    if (fd < 0 || dup2(fd, 2) < 0 || chdir(strCwd.c_str()) != 0)
        _exit(127);
    // execve takes arrays of non-const pointers ended by a null pointer. The vectors only borrow
    // the strings, which stay alive in the caller's arguments until the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kInstaller.c_str()));
    for (const std::string& strArg : args)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& strVar : env)
        envp.push_back(const_cast<char*>(strVar.c_str()));
    envp.push_back(nullptr);
    // Replaces the environment entirely, so variables of the test run such as DISPLAY do not reach
    // the installer. It returns only on failure.
    execve(kInstaller.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Blocks until the child ends and reaps it. A child ended by a signal gives -1, which no real exit
// status (0 to 255) can equal.
int WaitExit(pid_t pid) {
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus))
        return -1;
    return WEXITSTATUS(nStatus);
}

struct InstallerRun {
    int nExit;
    // Kept after the process is gone, because the expected record needs it.
    pid_t pid;
    std::string strStderr;
};

InstallerRun RunInstaller(const TempDir& dir, const std::vector<std::string>& args,
                          const Env& env) {
    std::string strStderr = dir / "stderr.txt";
    pid_t pid = StartInstaller(dir.path(), args, env, strStderr);
    int nExit = WaitExit(pid);
    // Read only after the wait, when the child has written all it will.
    return {nExit, pid, ReadFile(strStderr)};
}

// Builds the whole record for an exact comparison. The arguments must already be in their escaped
// form and include the program, so {setup, "main.xnq", "-server"} gives argc=3 and lines argv[0]
// to argv[2].
std::string ExpectedRecord(pid_t pid, const std::string& strCwd,
                           const std::vector<std::string>& argvEscaped) {
    std::string str = "velmora-setup-record\npid=" + std::to_string(pid) + "\ncwd=" + strCwd +
                      "\nargc=" + std::to_string(argvEscaped.size()) + "\n";
    for (std::size_t i = 0; i < argvEscaped.size(); ++i)
        str += "argv[" + std::to_string(i) + "]=" + argvEscaped[i] + "\n";
    return str + "end\n";
}

// Puts the same path in front that StartInstaller passes as argv[0]. Nothing is escaped here, so
// it suits only arguments without backslashes or line breaks.
std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kInstaller};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The folder holds no main.xnq, yet the status is 0: a record-only run without a hold succeeds
// without the script.
TEST(SetupProcess, RecordsTheLaunchersCommandLinesAndWorkingDirectory) {
    const std::vector<std::string> commandLines[] = {
        {"main.xnq", "-server", "lang=en"},
        {"main.xnq", "-server"},
        {"main.xnq", "-client", "localhost", "2200", "lang=en"},
        {"main.xnq", "-client", "localhost", "2200"},
    };
    for (const std::vector<std::string>& args : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        TempDir dir;
        std::string strRecord = dir / "record.txt";
        InstallerRun run = RunInstaller(
            dir, args, {"VELMORA_SETUP_RECORD=" + strRecord, "VELMORA_SETUP_RECORD_ONLY=1"});
        EXPECT_EQ(run.nExit, 0) << run.strStderr;
        EXPECT_EQ(ReadFile(strRecord), ExpectedRecord(run.pid, dir.path(), WithProgram(args)));
    }
}

TEST(SetupProcess, KeepsEveryArgumentOnItsOwnLine) {
    TempDir dir;
    std::string strRecord = dir / "record.txt";
    std::vector<std::string> args = {"main.xnq", "two words", "line\nbreak",
                                     "c:\\x\\",  "",          "cr\rlf"};
    InstallerRun run = RunInstaller(dir, args, {"VELMORA_SETUP_RECORD=" + strRecord});
    EXPECT_EQ(run.nExit, 2); // not a command line the installer takes
    EXPECT_EQ(ReadFile(strRecord), ExpectedRecord(run.pid, dir.path(),
                                                  {kInstaller, "main.xnq", "two words",
                                                   "line\\nbreak", "c:\\\\x\\\\", "", "cr\\rlf"}));
}

TEST(SetupProcess, AppendsOneRecordPerStart) {
    TempDir dir;
    std::string strRecord = dir / "record.txt";
    // Text from before the first start must survive, which shows that the file is appended to and
    // not truncated.
    WriteFile(strRecord, "kept\n");
    Env env = {"VELMORA_SETUP_RECORD=" + strRecord, "VELMORA_SETUP_RECORD_ONLY=1"};
    InstallerRun first = RunInstaller(dir, {"main.xnq", "-server", "lang=en"}, env);
    InstallerRun second = RunInstaller(dir, {"main.xnq", "-client", "localhost", "2200"}, env);
    EXPECT_EQ(
        ReadFile(strRecord),
        "kept\n" +
            ExpectedRecord(first.pid, dir.path(), WithProgram({"main.xnq", "-server", "lang=en"})) +
            ExpectedRecord(second.pid, dir.path(),
                           WithProgram({"main.xnq", "-client", "localhost", "2200"})));
}

TEST(SetupProcess, RecordsABadCommandLineAndFailsWithTheUsage) {
    TempDir dir;
    std::string strRecord = dir / "record.txt";
    InstallerRun run =
        RunInstaller(dir, {"main.xnq", "-bogus"},
                     {"VELMORA_SETUP_RECORD=" + strRecord, "VELMORA_SETUP_RECORD_ONLY=1"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_NE(run.strStderr.find("unknown mode '-bogus'"), std::string::npos) << run.strStderr;
    EXPECT_NE(run.strStderr.find("usage: setup.exe SCRIPT -server"), std::string::npos);
    // argv[2] is the bad mode, after the program and the script; the end line right behind it
    // shows that the record is complete.
    EXPECT_NE(ReadFile(strRecord).find("argv[2]=-bogus\nend\n"), std::string::npos);
}

TEST(SetupProcess, FailsWhenTheRecordCannotBeWritten) {
    TempDir dir;
    // A missing parent folder makes the open fail for any user, where permission bits would not
    // stop root.
    InstallerRun run = RunInstaller(dir, {"main.xnq", "-server"},
                                    {"VELMORA_SETUP_RECORD=" + (dir / "no-such-folder/record.txt"),
                                     "VELMORA_SETUP_RECORD_ONLY=1"});
    EXPECT_EQ(run.nExit, 4);
    EXPECT_NE(run.strStderr.find("cannot open the record file"), std::string::npos)
        << run.strStderr;
}

TEST(SetupProcess, RefusesABadHoldTime) {
    TempDir dir;
    std::string strRecord = dir / "record.txt";
    InstallerRun run = RunInstaller(dir, {"main.xnq", "-server"},
                                    {"VELMORA_SETUP_RECORD=" + strRecord,
                                     "VELMORA_SETUP_RECORD_ONLY=1", "VELMORA_SETUP_HOLD=soon"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_NE(run.strStderr.find("VELMORA_SETUP_HOLD='soon'"), std::string::npos) << run.strStderr;
    // The record is complete even though the hold time is refused.
    EXPECT_NE(ReadFile(strRecord).find("end\n"), std::string::npos);
}

// The files that process pid has open, as paths.
std::vector<std::string> OpenFilesOf(pid_t pid) {
    std::vector<std::string> files;
    std::string strFds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* pDir = opendir(strFds.c_str());
    // The process may already be gone, or its folder unreadable; the list is then empty.
    if (!pDir)
        return files;
    while (dirent* pEntry = readdir(pDir)) {
        char szTarget[PATH_MAX];
        std::string strLink = strFds + "/" + pEntry->d_name;
        ssize_t n = readlink(strLink.c_str(), szTarget, sizeof szTarget - 1);
        // readlink adds no terminating null, so the length has to be passed on. It fails for the
        // "." and ".." entries, which are skipped this way.
        if (n > 0)
            files.emplace_back(szTarget, static_cast<std::size_t>(n));
    }
    closedir(pDir);
    return files;
}

// Its record is written once the script is held; the hold is far longer than any wait here, so
// the script is still open when the test looks, however slow the machine.
TEST(SetupProcess, HoldsItsScriptOpenWhileItStays) {
    TempDir dir;
    WriteFile(dir / "main.xnq", "xnq 1\n");
    std::string strRecord = dir / "record.txt";
    const std::vector<std::string> args = {"main.xnq", "-server", "lang=en"};
    pid_t pid = StartInstaller(dir.path(), args,
                               {"VELMORA_SETUP_RECORD=" + strRecord, "VELMORA_SETUP_RECORD_ONLY=1",
                                "VELMORA_SETUP_HOLD=3600"},
                               dir / "stderr.txt");
    // Needed before the kill below: with an id of -1, kill would signal every process that the
    // user may signal.
    ASSERT_GT(pid, 0);
    const std::string strExpected = ExpectedRecord(pid, dir.path(), WithProgram(args));
    bool bRecorded = false;
    // Looks up to 600 times, 50 ms apart, about 30 seconds in all. Comparing the whole text means
    // that a half-written record simply leads to another look.
    for (int i = 0; i < 600 && !bRecorded; ++i) {
        bRecorded = ReadFile(strRecord) == strExpected;
        if (!bRecorded)
            usleep(50 * 1000);
    }
    // The order matters: the open files can be listed only while the process lives, and it is
    // killed and reaped before any assertion, since a failing ASSERT leaves the test at once and
    // the child would stay for the rest of its hour.
    std::vector<std::string> files = OpenFilesOf(pid);
    kill(pid, SIGKILL);
    WaitExit(pid);
    ASSERT_TRUE(bRecorded) << ReadFile(strRecord);
    EXPECT_NE(std::find(files.begin(), files.end(), dir / "main.xnq"), files.end())
        << ::testing::PrintToString(files);
}

// With a hold of 1 second the process ends by itself, and the record is the same as without a
// hold.
TEST(SetupProcess, GoesOnAfterTheHold) {
    TempDir dir;
    WriteFile(dir / "main.xnq", "xnq 1\n");
    std::string strRecord = dir / "record.txt";
    const std::vector<std::string> args = {"main.xnq", "-server", "lang=en"};
    InstallerRun run = RunInstaller(dir, args,
                                    {"VELMORA_SETUP_RECORD=" + strRecord,
                                     "VELMORA_SETUP_RECORD_ONLY=1", "VELMORA_SETUP_HOLD=1"});
    EXPECT_EQ(run.nExit, 0) << run.strStderr;
    EXPECT_EQ(ReadFile(strRecord), ExpectedRecord(run.pid, dir.path(), WithProgram(args)));
}

// The empty environment also means no record and no hold. A bad command line gives status 2 and
// its own message even here, so the missing display does not hide it.
TEST(SetupProcess, SaysSoWhenThereIsNoDisplay) {
    TempDir dir;
    InstallerRun good = RunInstaller(dir, {"main.xnq", "-server", "lang=en"}, {});
    EXPECT_EQ(good.nExit, 1);
    EXPECT_NE(good.strStderr.find("cannot open a display"), std::string::npos) << good.strStderr;
    InstallerRun bad = RunInstaller(dir, {"main.xnq"}, {});
    EXPECT_EQ(bad.nExit, 2);
    EXPECT_NE(bad.strStderr.find("no mode given"), std::string::npos) << bad.strStderr;
}

} // namespace

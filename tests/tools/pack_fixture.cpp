/*
 * Runs the packer for the tests in two ways and supplies the trees and byte helpers they share.
 * RunPack calls the tool inside the test process and captures its streams as strings, which suits
 * tests that look at text and exit codes. RunProgram starts the real executable, for tests that
 * depend on its descriptors: it opens files for its output, forks through StartProgram, and
 * collects the result through WaitForProgram. The remaining helpers write a sample tree and
 * describe what a folder holds afterwards.
 */
#include "pack_fixture.h"

#include "commands.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace packtest {

RunResult RunPack(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.nExit = vpack::RunTool(args, out, err);
    result.strOut = out.str();
    result.strErr = err.str();
    return result;
}

RunResult RunPack(const std::vector<std::string>& args, const std::string& installedStub) {
    std::ostringstream out;
    std::ostringstream err;
    RunResult result;
    result.nExit = vpack::RunTool(args, out, err, installedStub);
    result.strOut = out.str();
    result.strErr = err.str();
    return result;
}

int StartProgram(const std::vector<std::string>& args, int nOutFd, int nErrFd,
                 const std::vector<int>& keep) {
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // An ignored signal stays ignored across exec, and so does the signal mask. Both are reset so
    // that the program starts alike however the test runner was started.
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(nSignal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 leaves the new descriptor open across exec even when the source is marked
    // close-on-exec. A negative nOutFd keeps the standard output inherited from the test.
    if (nOutFd >= 0)
        ::dup2(nOutFd, STDOUT_FILENO);
    ::dup2(nErrFd, STDERR_FILENO);
    // Clears close-on-exec, so these descriptors reach the program under their own numbers.
    for (int nFd : keep)
        ::fcntl(nFd, F_SETFD, 0);
    std::vector<char*> argv;
    std::string strTool = VELMORA_PACK_PROGRAM;
    argv.push_back(strTool.data());
    // execv takes pointers to writable characters, so the arguments are copied. The copies must
    // not be resized once their pointers are in argv.
    std::vector<std::string> copies = args;
    for (std::string& strArg : copies)
        argv.push_back(strArg.data());
    // execv needs the closing null. It returns only on failure, and the child then ends with 127
    // through _exit, without running the exit handlers it inherited from the test.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

Ended WaitForProgram(int pid, const std::string& errPath) {
    int nWait = 0;
    Ended ended;
    if (::waitpid(pid, &nWait, 0) != pid)
        return ended;
    ended.bExited = WIFEXITED(nWait);
    // The meaning of nStatus depends on bExited: an exit with 2 gives true and 2, an end by
    // SIGTERM gives false and 15. Callers therefore check bExited as well.
    ended.nStatus = ended.bExited ? WEXITSTATUS(nWait) : WTERMSIG(nWait);
    // Read only after the program has ended, when its messages are complete.
    ended.strErr = testsupport::ReadFile(errPath);
    return ended;
}

Ended RunProgram(const std::string& folder, const std::vector<std::string>& args, int nOutFd,
                 const std::vector<int>& keep) {
    const std::string errPath = folder + "/stderr";
    int nErr = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nOut = nOutFd;
    if (nOut < 0)
        nOut = ::open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int pid = StartProgram(args, nOut, nErr, keep);
    // Closes just what was opened here; a descriptor passed in stays with the caller.
    if (nOutFd < 0)
        ::close(nOut);
    ::close(nErr);
    return WaitForProgram(pid, errPath);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void MakeSampleTree(const std::string& root) {
    using testsupport::WriteFile;
    // Holds each byte value once, NUL and line ends included, so any text conversion on the way
    // would show. The tree also has empty files, empty folders, a name with a space and one
    // outside ASCII.
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    fs::create_directories(root + "/doc_en");
    fs::create_directories(root + "/server/bin/empty");
    fs::create_directories(root + "/Empty");
    WriteFile(root + "/setup.exe", "MZ fake installer");
    WriteFile(root + "/main.xnq", "");
    WriteFile(root + "/all bytes.bin", allBytes);
    WriteFile(root + "/doc_en/Velmora - Product info.pdf", "%PDF-1.4 info");
    WriteFile(root + "/doc_en/\xc3\xa9t\xc3\xa9.txt", "UTF-8 name");
    WriteFile(root + "/server/bin/zero", "");
    WriteFile(root + "/server/config.ini", "[server]\nport=2200\n");
}

std::vector<std::string> DescribeTree(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& rel : testsupport::ListTree(root)) {
        // ListTree marks a folder by a trailing slash. Folders are listed by path alone and files
        // with their content, so comparing two results compares structure and data at once.
        if (!rel.empty() && rel.back() == '/')
            out.push_back(rel);
        else
            out.push_back(rel + " = " + testsupport::ReadFile(root + "/" + rel));
    }
    return out;
}

std::vector<std::string> TemporaryLeftovers(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be read ends the loop, and a missing
    // one gives an empty list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find(".part-") != std::string::npos)
            out.push_back(name);
    }
    return out;
}

} // namespace packtest

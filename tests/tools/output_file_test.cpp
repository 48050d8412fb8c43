// Where -o writes: a file is replaced whole, anything else is written through and stays what it
// was; "-" is standard output. These run the tool's own program, for its own descriptors.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// What a path is, without following it: its kind, a link's target, a device's number.
std::string DescribeNode(const std::string& path) {
    struct stat st;
    // lstat looks at the path itself. With stat, a link would be reported as its target, and a
    // test could not tell a link written through from a link replaced by a file.
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISLNK(st.st_mode))
        return "link to " + fs::read_symlink(path).native();
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    // The device number is part of the text, so a node replaced by another device would show up
    // too.
    if (S_ISCHR(st.st_mode))
        return "character device " + std::to_string(major(st.st_rdev)) + "," +
               std::to_string(minor(st.st_rdev));
    if (S_ISDIR(st.st_mode))
        return "folder";
    return S_ISREG(st.st_mode) ? "file" : "other";
}

class OutputTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(m_dir / "tree");
        MakeSampleTree(m_dir / "tree");
        // The expected bytes come from the same tree packed to a plain file, inside the test
        // process. Tests compare other kinds of output with them byte for byte, which relies on
        // packing the same tree twice giving the same archive. Outputs lie beside the tree, not in
        // it, so they do not become part of what is packed.
        ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "expected.bin"}).nExit, 0);
        m_expected = ReadBytes(m_dir / "expected.bin");
    }

    std::vector<std::string> Archive(const std::string& out) {
        return {"archive", m_dir / "tree", "-o", out};
    }

    TempDir m_dir;
    Bytes m_expected;
};

TEST_F(OutputTarget, LinksToFilesAreWrittenThroughAndStayLinks) {
    struct Case {
        const char* pszName;
        const char* pszLinkTarget; // relative to the scratch folder
        const char* pszWritten;    // the file that must hold the archive
        bool bExistsBefore;
    } kCases[] = {
        {"to-file", "real.bin", "real.bin", true},
        {"dangling", "made.bin", "made.bin", false},
        {"to-file-elsewhere", "sub/inner.bin", "sub/inner.bin", true},
    };
    fs::create_directory(m_dir / "sub");
    for (const Case& c : kCases) {
        if (c.bExistsBefore)
            WriteFile(m_dir / c.pszWritten, "old content");
        // A relative target is resolved from the folder that holds the link, here the scratch
        // folder. In the dangling case the target does not exist yet, and packing must create
        // made.bin rather than replace the link.
        fs::create_symlink(c.pszLinkTarget, m_dir / c.pszName);

        Ended ended = RunProgram(m_dir.path(), Archive(m_dir / c.pszName));

        ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << c.pszName << ": " << ended.strErr;
        EXPECT_EQ(DescribeNode(m_dir / c.pszName), std::string("link to ") + c.pszLinkTarget);
        EXPECT_EQ(ReadBytes(m_dir / c.pszWritten), m_expected) << c.pszName;
        EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
        // TemporaryLeftovers does not descend into subfolders, so the folder of the third link's
        // target is looked at separately.
        EXPECT_TRUE(TemporaryLeftovers(m_dir / "sub").empty());
    }
}

TEST_F(OutputTarget, FifoIsWrittenThroughToItsReader) {
    const std::string fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes got;
    // Opening a fifo blocks until its other end is opened too, so the reader must run alongside
    // the program. It reads until the writer closes.
    std::thread reader([&] { got = ReadBytes(fifo); });

    Ended ended = RunProgram(m_dir.path(), Archive(fifo));
    // The join must come before got is read: until then the thread may still be filling it.
    reader.join();

    ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << ended.strErr;
    EXPECT_EQ(got, m_expected);
    EXPECT_EQ(DescribeNode(fifo), "fifo");
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

TEST_F(OutputTarget, DeviceNodeIsWrittenInPlaceAndKept) {
    // A null device of the test's own, in its scratch folder.
    const std::string node = m_dir / "null";
    // Making a device node usually needs privileges, so a refusal skips the test instead of
    // failing it.
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);

    Ended ended = RunProgram(m_dir.path(), Archive(node));

    ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << ended.strErr;
    // A null device discards what is written, so there is no content to compare; what can be
    // checked is that the node kept its kind and number.
    EXPECT_EQ(DescribeNode(node), "character device 1,3");
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

TEST_F(OutputTarget, DashIsStandardOutputCarryingOnlyTheData) {
    const std::vector<std::vector<std::string>> kCommands = {
        Archive("-"),
        // The same through a link to this process's own descriptor, as /dev/stdout is one.
        Archive(m_dir / "stdout-link"),
    };
    // /proc/self is resolved by the process that opens the link, so in the started program it
    // leads to that program's standard output, not to the test's.
    fs::create_symlink("/proc/self/fd/1", m_dir / "stdout-link");
    for (const auto& args : kCommands) {
        Ended ended = RunProgram(m_dir.path(), args);

        ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << ended.strErr;
        // RunProgram sends standard output to this file and truncates it on each run, so the
        // second round does not see the bytes of the first.
        EXPECT_EQ(ReadBytes(m_dir / "stdout"), m_expected) << args[3];
        EXPECT_EQ(ended.strErr, "");
        EXPECT_EQ(DescribeNode(m_dir / "stdout-link"), "link to /proc/self/fd/1");
    }
}

TEST_F(OutputTarget, AppendedDescriptorKeepsWhatItHeld) {
    // `>> log`: the descriptor is used as it is, never opened anew (which would truncate it).
    const std::string log = m_dir / "log";
    WriteFile(log, "earlier lines\n");
    int nLog = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(nLog, 0);
    // The number is fixed because the link below spells it out as /proc/self/fd/7.
    const int nFd = 7;
    // The duplicate shares the open file, including its append mode, but not the close-on-exec
    // flag, so descriptor 7 survives into the program.
    ASSERT_EQ(::dup2(nLog, nFd), nFd);
    ::close(nLog);
    fs::create_symlink("/proc/self/fd/7", m_dir / "fd-link");

    Ended ended = RunProgram(m_dir.path(), Archive(m_dir / "fd-link"), -1, {nFd});
    ::close(nFd);

    ASSERT_TRUE(ended.bExited && ended.nStatus == 0) << ended.strErr;
    // The earlier line must come first and the archive right after it; a truncating open would
    // lose the line.
    Bytes want = ToBytes("earlier lines\n");
    want.insert(want.end(), m_expected.begin(), m_expected.end());
    EXPECT_EQ(ReadBytes(log), want);
    EXPECT_EQ(DescribeNode(log), "file");
}

TEST_F(OutputTarget, TerminalOnStandardOutputIsRefused) {
    int nMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(nMaster, 0);
    ASSERT_EQ(::grantpt(nMaster), 0);
    // The terminal side of the pair can be opened only after grantpt and unlockpt. O_NOCTTY keeps
    // either side from becoming the test's controlling terminal.
    ASSERT_EQ(::unlockpt(nMaster), 0);
    int nTerminal = ::open(::ptsname(nMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(nTerminal, 0);

    // Both ends stay open until the program has ended, so it sees a live terminal on its standard
    // output.
    Ended ended = RunProgram(m_dir.path(), Archive("-"), nTerminal);
    ::close(nTerminal);
    ::close(nMaster);

    EXPECT_TRUE(ended.bExited);
    EXPECT_EQ(ended.nStatus, 2);
    EXPECT_NE(ended.strErr.find("terminal"), std::string::npos) << ended.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "-"));
}

TEST_F(OutputTarget, FolderIsAClearErrorAndStaysAsItWas) {
    fs::create_directory(m_dir / "folder");
    WriteFile(m_dir / "folder/kept", "kept");
    // The same folder spelled three ways: the last two end in a slash or a dot, so they leave no
    // file name to write to, and each must still give the folder message.
    for (const std::string& out : {m_dir / "folder", m_dir / "folder/", m_dir / "folder/."}) {
        RunResult result = RunPack(Archive(out));

        EXPECT_EQ(result.nExit, 3) << out;
        EXPECT_NE(result.strErr.find("is a folder"), std::string::npos) << result.strErr;
        EXPECT_EQ(DescribeNode(m_dir / "folder"), "folder");
        EXPECT_EQ(testsupport::ReadFile(m_dir / "folder/kept"), "kept");
        EXPECT_TRUE(TemporaryLeftovers(m_dir / "folder").empty());
    }
}

} // namespace

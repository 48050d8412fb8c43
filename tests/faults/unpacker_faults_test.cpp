// The fault table of the unpacker: each damaged archive, resource or disk condition, and for
// each what the user is shown, whether the menu comes up, and what is on disk afterwards.
//
// Only the first candidate folder is mapped (to a scratch drive); the other six are drives that
// are not there, so a failed first attempt is what the user meets as "cannot unpack". A fence
// folder holds the scratch drive: nothing may ever appear outside the drive.
#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "platform/restable.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Runs the unpacker against tables of faults, one parameterised test for all rows, plus two disk
// tests that need their own steps. A row supplies an archive or a module file, may prepare the
// disk, and then UnpackToFirstFolder runs while the message boxes are recorded. The result, the
// boxes, the unpack folder's name and the tree after Cleanup are compared with the row. The
// unpacker, its folder name, the drive table and the module in use are process-wide, so the
// fixture sets or resets them around each test.
const char kUnpackDir[] = "c:\\windows\\temp\\_velmora_tmp_\\";

// Global because a row's prepare function gets only the drive path and has no fixture to store the
// mount in.
std::vector<std::string> g_mounts; // taken down after each test

// What the user meets, in the order met.
enum class Outcome { Menu, CannotUnpack };

// Rows fill this by position, so a field added or moved in the middle shifts the values in all
// three tables. Fields with defaults stay at the end so that short rows can leave them out.
struct Fault {
    const char* pszName;
    // The archive resource (N and the zlib stream); ignored when pfnResources is set.
    std::function<Bytes()> pfnArchive;
    Outcome outcome;
    // Texts of the boxes the unpacker shows before the menu or "cannot unpack"; DRIVE stands for
    // the folder the temporary drive maps to.
    Strings boxes;
    // Prepares the disk before the start.
    std::function<void(const std::string& drive)> pfnPrepare = nullptr;
    // The tree of the drive after Cleanup; by default nothing at all.
    Strings leftAfterCleanup = {};
    // Makes the own module some other file instead of giving it the archive.
    std::function<void(const std::string& fence)> pfnUseModule = nullptr;
};

// The base of the damaged archives: files at the root and one inside a folder, so both kinds of
// record are met. Its bytes are N in the first four, then the zlib stream from offset 4.
Bytes Sound() {
    return MakeArchive(RecordStream()
                           .File("setup.exe", "MZ installer")
                           .File("main.xnq", "script")
                           .Folder("doc_en")
                           .File("Velmora - Install guide.pdf", "%PDF-1.4")
                           .EndFolder()
                           .End()
                           .bytes());
}

// The min keeps resize from growing the archive and padding it with zeros.
Bytes Truncated(std::size_t nKeep) {
    Bytes b = Sound();
    b.resize(std::min(nKeep, b.size()));
    return b;
}

// A negative position counts from the end: -1 gives size - 1, the last byte. Only the lowest bit
// changes, the smallest damage possible.
Bytes Flipped(long nAt) {
    Bytes b = Sound();
    b[static_cast<std::size_t>(nAt < 0 ? static_cast<long>(b.size()) + nAt : nAt)] ^= 0x01;
    return b;
}

// The stream itself is sound and only the leading N is false. With 5 it is too small even for the
// nine letters of the name "setup.exe".
Bytes WithN(std::uint32_t n) {
    Bytes stream = RecordStream().File("setup.exe", "MZ").End().bytes();
    return MakeArchive(stream, n);
}

Bytes Records(const RecordStream& r) {
    return MakeArchive(r.bytes());
}

// All folders are opened before the first is closed, so "after.txt" belongs at the root again. At
// depth 10,000 the deepest relative path has 19,999 characters, far above the 4096-byte path limit
// of Linux, so neither unpacking nor cleaning can reach it by one full path.
Bytes NestedFolders(int nDepth) {
    RecordStream r;
    for (int i = 0; i < nDepth; ++i)
        r.Folder("d");
    for (int i = 0; i < nDepth; ++i)
        r.EndFolder();
    return Records(r.File("after.txt", "x").End());
}

// The number in the name makes each file distinct, so this tests the count and not duplicates.
Bytes ManyEmptyFiles(int nCount) {
    RecordStream r;
    for (int i = 0; i < nCount; ++i)
        r.File("f" + std::to_string(i), "");
    return Records(r.End());
}

// Deliberately not a gtest class: TestWithParam already brings in ::testing::Test, and a second
// one would make the base ambiguous. The two classes below therefore forward SetUp and TearDown by
// hand.
class FaultFixture {
  protected:
    virtual ~FaultFixture() = default;
    void SetUp() {
        m_strDrive = m_fence / "drive";
        mkdir(m_strDrive.c_str(), 0700);
        // Within c:, just the temp folder leads to the scratch drive; the null entry leaves the
        // rest of c: without a place on disk.
        const XDriveMapping table[] = {{"c:\\windows\\temp", m_strDrive.c_str()}, {"c:", nullptr}};
        XSetDriveTable(table, 2);
        g_unpacker.m_pszResType = "FILES";
        g_unpacker.m_nArchiveId = 131;
        g_unpacker.m_nLanguageId = 132;
        // A successful attempt leaves its folder here, which would spoil the check for an empty
        // name after a failed one.
        g_strUnpackDir = "";
    }
    // Mounts go first, as the temporary folder cannot be removed while one sits in it. Cleanup
    // runs before the drive table is reset, while c:\windows\temp still leads to the scratch
    // folder. It is a second call when the test body has already cleaned up, and the first when an
    // assertion ended the body early.
    void TearDown() {
        for (const std::string& strMount : g_mounts)
            umount(strMount.c_str());
        g_mounts.clear();
        g_unpacker.Cleanup();
        g_strUnpackDir = "";
        XResetDriveTable();
        XUseOwnExecutable();
    }
    void ExpectNothingBesideTheDrive() const {
        // rfind with position 0 is a prefix test. The slash matters: "drive/" and what is in it
        // pass, a neighbour such as "drive2/" does not. "module" is the file that resource rows
        // write.
        for (const std::string& s : ListTree(m_fence.path()))
            EXPECT_TRUE(s.rfind("drive/", 0) == 0 || s == "module") << s << " outside the drive";
    }
    TempDir m_fence;
    std::string m_strDrive;
};

class UnpackerFaults : public FaultFixture, public ::testing::TestWithParam<Fault> {
  protected:
    void SetUp() override { FaultFixture::SetUp(); }
    void TearDown() override { FaultFixture::TearDown(); }
};

class UnpackerFaultsOnDisk : public FaultFixture, public ::testing::Test {
  protected:
    void SetUp() override { FaultFixture::SetUp(); }
    void TearDown() override { FaultFixture::TearDown(); }
};

TEST_P(UnpackerFaults, UserSeesWhatTheTableSaysAndNothingIsLeft) {
    const Fault& fault = GetParam();
    // Resource rows have no archive function; calling an empty std::function would throw.
    const Bytes archive = fault.pfnArchive ? fault.pfnArchive() : Bytes();
    if (fault.pfnUseModule)
        fault.pfnUseModule(m_fence / "module");
    else
        testsupport::UseArchive(archive);
    if (fault.pfnPrepare)
        fault.pfnPrepare(m_strDrive);
    // Must exist before the attempt, or the boxes it shows would go unrecorded.
    testsupport::MessageBoxRecorder boxes;

    const bool bMenu = UnpackToFirstFolder();

    EXPECT_EQ(bMenu ? Outcome::Menu : Outcome::CannotUnpack, fault.outcome);
    Strings seen;
    for (const auto& record : boxes.records())
        seen.push_back(record.strText);
    Strings expected;
    // The text is taken by value because the row is const. Only the first DRIVE is replaced, 5
    // being its length. A row with no boxes expects none at all, so an unexpected box fails it.
    for (std::string text : fault.boxes) {
        const std::size_t at = text.find("DRIVE");
        if (at != std::string::npos)
            text.replace(at, 5, m_strDrive);
        expected.push_back(text);
    }
    EXPECT_EQ(seen, expected);
    // The name is set on success alone; after a failure it must be empty, so that no later step
    // takes a folder that was refused for the unpack folder.
    EXPECT_STREQ(g_strUnpackDir, bMenu ? kUnpackDir : "");
    EXPECT_EQ(g_unpacker.m_pData, nullptr) << "no buffer is held after the attempt";
    ExpectNothingBesideTheDrive();

    g_unpacker.Cleanup(); // the dialog's destruction
    // The full listing is compared, so an entry too few fails as well as one too many: things that
    // were there beforehand and are not the unpacker's must survive.
    EXPECT_EQ(ListTree(m_strDrive), fault.leftAfterCleanup);
    ExpectNothingBesideTheDrive();
    // The listing compares names only. Reading the victim shows that nothing was written through
    // the link.
    if (testsupport::Exists(m_strDrive + "/victim")) {
        EXPECT_EQ(testsupport::ReadFile(m_strDrive + "/victim"), "keep");
    }
}

// The target lies outside the unpack folder. Opening setup.exe for writing without first removing
// the link would overwrite "victim".
void PlantLink(const std::string& drive) {
    mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
    testsupport::WriteFile(drive + "/victim", "keep");
    symlink((drive + "/victim").c_str(), (drive + "/_velmora_tmp_/setup.exe").c_str());
}

// Root writes anywhere a mode allows nothing: a read-only mount stands for the medium then.
void MakeReadOnly(const std::string& drive) {
    // Mode 0500 allows listing and entering but no new entries. It also serves when root may not
    // mount; only a mount that succeeded is noted for TearDown.
    if (geteuid() == 0 &&
        mount("tmpfs", drive.c_str(), "tmpfs", MS_RDONLY, "size=1m,mode=0700") == 0)
        g_mounts.push_back(drive);
    else
        chmod(drive.c_str(), 0500);
}

// The byte positions follow from the four-byte N: 4 and 5 are the zlib header, and size - 2 cuts
// the four-byte Adler-32 in half. The record running past N claims 1000 bytes of content in a
// stream of 1 + 4 + 4 + 1 + 5 = 15. The NUL name passes its length 3, since a plain literal would
// end at "a". The nested and the many files are sound archives that test limits.
const Fault kArchiveFaults[] = {
    {"sound", Sound, Outcome::Menu, {}},
    {"truncated after N", [] { return Truncated(4); }, Outcome::CannotUnpack, {}},
    {"truncated in the zlib header", [] { return Truncated(5); }, Outcome::CannotUnpack, {}},
    {"truncated mid-stream", [] { return Truncated(20); }, Outcome::CannotUnpack, {}},
    {"truncated before the Adler-32",
     [] { return Truncated(Sound().size() - 2); },
     Outcome::CannotUnpack,
     {}},
    {"bytes appended after the stream",
     [] {
         // zlib marks its own end, so the 100 bytes behind it must not matter.
         Bytes b = Sound();
         b.insert(b.end(), 100, 0xAB);
         return b;
     },
     Outcome::Menu,
     {}},
    {"flipped first byte of the zlib header", [] { return Flipped(4); }, Outcome::CannotUnpack, {}},
    {"flipped second byte of the zlib header",
     [] { return Flipped(5); },
     Outcome::CannotUnpack,
     {}},
    {"flipped byte in the deflate data", [] { return Flipped(12); }, Outcome::CannotUnpack, {}},
    {"flipped byte in the Adler-32", [] { return Flipped(-1); }, Outcome::CannotUnpack, {}},
    {"N smaller than the stream", [] { return WithN(5); }, Outcome::CannotUnpack, {}},
    {"N larger than the stream", [] { return WithN(100000); }, Outcome::Menu, {}},
    {"N beyond the signed range", [] { return WithN(0x80000000u); }, Outcome::CannotUnpack, {}},
    {"resource shorter than 4 bytes",
     [] {
         // One byte short of a whole N, so even the length cannot be read.
         return Bytes{1, 0, 0};
     },
     Outcome::CannotUnpack,
     {}},
    {"record running past N",
     [] { return Records(RecordStream().Byte(1).UInt32(1000).UInt32(1).Text("a").Text("short")); },
     Outcome::CannotUnpack,
     {}},
    {"no end record",
     [] { return Records(RecordStream().File("setup.exe", "MZ")); },
     Outcome::CannotUnpack,
     {}},
    {"end of folder above the root",
     [] { return Records(RecordStream().EndFolder().File("escape", "x").End()); },
     Outcome::CannotUnpack,
     {}},
    {"name \".\"",
     [] { return Records(RecordStream().Folder(".").EndFolder().End()); },
     Outcome::CannotUnpack,
     {}},
    {"name \"..\"",
     [] { return Records(RecordStream().Folder("..").File("x", "1").EndFolder().End()); },
     Outcome::CannotUnpack,
     {}},
    {"empty name",
     [] { return Records(RecordStream().File("", "x").End()); },
     Outcome::CannotUnpack,
     {}},
    {"name with a backslash",
     [] { return Records(RecordStream().File("..\\x", "x").End()); },
     Outcome::CannotUnpack,
     {}},
    {"name with a slash",
     [] { return Records(RecordStream().File("../x", "x").End()); },
     Outcome::CannotUnpack,
     {}},
    {"name with a NUL byte",
     [] { return Records(RecordStream().File(std::string("a\0b", 3), "x").End()); },
     Outcome::CannotUnpack,
     {}},
    {"10,000 nested folders", [] { return NestedFolders(10000); }, Outcome::Menu, {}},
    {"100,000 empty files", [] { return ManyEmptyFiles(100000); }, Outcome::Menu, {}},
    {"a zero-byte file",
     [] { return Records(RecordStream().File("empty", "").End()); },
     Outcome::Menu,
     {}},
    {"duplicate names",
     [] {
         // A repeated file or folder name is no error: the second "d" must be entered although it
         // exists by then.
         return Records(RecordStream()
                            .File("a", "1")
                            .File("a", "2")
                            .Folder("d")
                            .EndFolder()
                            .Folder("d")
                            .EndFolder()
                            .End());
     },
     Outcome::Menu,
     {}},
};

// A launcher file: a stub with the given resources appended, then broken as the case says.
void UseLauncherFile(const std::string& path, bool bWithArchive, void (*pfnBreak)(Bytes&)) {
    // Eight bytes with the ELF magic stand for the stub; they are never run. Build gets this size
    // as the table's place in the file, so it must be called before the table is appended. That is
    // also why cutting back to 8 removes exactly the table.
    Bytes file = {0x7f, 'E', 'L', 'F', 0, 0, 0, 0};
    // Ids 131 and 132 match those set in SetUp. The language item is present in both forms, so
    // without the archive the table is still valid and merely lacks one entry.
    std::vector<restable::Item> items = {{"FILES", 132, {'e', 'n'}}};
    if (bWithArchive)
        items.push_back({"FILES", 131, Sound()});
    Bytes table;
    std::string strError;
    restable::Build(file.size(), items, table, strError);
    file.insert(file.end(), table.begin(), table.end());
    if (pfnBreak)
        pfnBreak(file);
    testsupport::WriteFile(path, std::string(file.begin(), file.end()));
    // Broken files must be accepted here too: the failure has to come from the unpack attempt.
    // ASSERT_TRUE requires this function to return void.
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
}

// The module function is the last field, so the defaults before it must be spelled out. The sound
// row is the control: it shows that the helper makes a usable file and that the others fail
// through their damage.
const Fault kResourceFaults[] = {
    {"no resources appended",
     nullptr,
     Outcome::CannotUnpack,
     {},
     nullptr,
     {},
     [](const std::string& path) { UseLauncherFile(path, true, [](Bytes& f) { f.resize(8); }); }},
    {"damaged resource table",
     nullptr,
     Outcome::CannotUnpack,
     {},
     nullptr,
     {},
     [](const std::string& path) {
         // One bit in the ninth byte from the end, which lies inside the appended table.
         UseLauncherFile(path, true, [](Bytes& f) { f[f.size() - 9] ^= 0x10; });
     }},
    {"no archive resource",
     nullptr,
     Outcome::CannotUnpack,
     {},
     nullptr,
     {},
     [](const std::string& path) { UseLauncherFile(path, false, nullptr); }},
    {"launcher file sound",
     nullptr,
     Outcome::Menu,
     {},
     nullptr,
     {},
     [](const std::string& path) { UseLauncherFile(path, true, nullptr); }},
};

// The payload is sound in these rows and only the disk differs. In the expected trees a folder
// ends in a slash and a link does not, so a link replaced by a real folder would show.
const Fault kDiskFaults[] = {
    {"unpack folder squatted by a symbolic link",
     Sound,
     Outcome::CannotUnpack,
     {},
     [](const std::string& drive) {
         // The link leads to a folder that could be written to, so refusal must come from the link
         // itself. Both stay, and "elsewhere/" stays empty.
         mkdir((drive + "/elsewhere").c_str(), 0700);
         symlink((drive + "/elsewhere").c_str(), (drive + "/_velmora_tmp_").c_str());
     },
     {"_velmora_tmp_", "elsewhere/"}},
    {"unpack folder writable by others",
     Sound,
     Outcome::CannotUnpack,
     {},
     [](const std::string& drive) {
         mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
         // A separate chmod is needed because mkdir's mode is cut by the umask: 0777 under umask
         // 022 gives 0755.
         chmod((drive + "/_velmora_tmp_").c_str(), 0777);
     },
     {"_velmora_tmp_/"}},
    // What an earlier run left in a folder of ours is removed before the payload lands, a
    // link as a link: what it leads to stays as it was.
    {"planted symbolic link setup.exe in a folder of ours",
     Sound,
     Outcome::Menu,
     {},
     PlantLink,
     {"victim"}},
    {"read-only candidate", Sound, Outcome::CannotUnpack, {}, MakeReadOnly},
    {"folder where a file must go",
     Sound,
     Outcome::Menu,
     {},
     [](const std::string& drive) {
         // The file inside matters: rmdir fails on a folder that is not empty, so its content has
         // to be removed first.
         mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
         mkdir((drive + "/_velmora_tmp_/main.xnq").c_str(), 0700);
         testsupport::WriteFile(drive + "/_velmora_tmp_/main.xnq/left", "left");
     }},
    {"FIFO in place of a payload file in a folder of ours",
     Sound,
     Outcome::Menu,
     {},
     [](const std::string& drive) {
         // Opening a FIFO for writing normally blocks until a reader comes, so it has to be
         // removed, not opened, or the test would hang.
         mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
         mkfifo((drive + "/_velmora_tmp_/main.xnq").c_str(), 0600);
     }},
    {"symbolic link in place of a subfolder in a folder of ours",
     Sound,
     Outcome::Menu,
     {},
     [](const std::string& drive) {
         // The payload has its own "doc_en" with a file in it. Followed on writing, the link would
         // put the guide into "elsewhere"; followed on removal, it would cost "own.txt". The
         // expected tree excludes both.
         mkdir((drive + "/elsewhere").c_str(), 0700);
         testsupport::WriteFile(drive + "/elsewhere/own.txt", "keep");
         mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
         symlink((drive + "/elsewhere").c_str(), (drive + "/_velmora_tmp_/doc_en").c_str());
     },
     {"elsewhere/", "elsewhere/own.txt"}},
    {"the folder left by a killed launcher",
     Sound,
     Outcome::Menu,
     {},
     [](const std::string& drive) {
         mkdir((drive + "/_velmora_tmp_").c_str(), 0700);
         mkdir((drive + "/_velmora_tmp_/doc_en").c_str(), 0700);
         testsupport::WriteFile(drive + "/_velmora_tmp_/setup.exe", "old and longer installer");
     }},
};

// gtest takes only letters, digits and underscores, and names must be unique within a suite. The
// rows for "." and ".." become "name" with four and five underscores, so only their length tells
// them apart. The cast is needed because isalnum is undefined for negative char values.
std::string NameOf(const ::testing::TestParamInfo<Fault>& info) {
    std::string s;
    for (const char* p = info.param.pszName; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// A file-size limit hit in the middle of a file: the shortened file is not left behind.
TEST_F(UnpackerFaultsOnDisk, FileSizeLimitInTheMiddleOfAFile) {
    // main.xnq comes first so that one file is complete when setup.exe, at 200,000 bytes, hits the
    // limit of 65,536.
    const Bytes archive = MakeArchive(RecordStream()
                                          .File("main.xnq", "script")
                                          .File("setup.exe", std::string(200000, 'M'))
                                          .End()
                                          .bytes());
    testsupport::UseArchive(archive);
    testsupport::MessageBoxRecorder boxes;
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the unpacker can handle.
    void (*pfnOld)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered; a lowered hard limit could not be raised again without
    // privileges.
    limited.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool bMenu = UnpackToFirstFolder();
    // Restored before the first check, since the limit holds for the whole process, including any
    // report gtest writes to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, pfnOld);
    EXPECT_FALSE(bMenu);
    // Fatal, because the next line reads the first record.
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].strText,
              "Cannot create " + m_strDrive + "/_velmora_tmp_/setup.exe");
    // Cleanup has not been called yet: the failed attempt itself must have removed the complete
    // main.xnq as well.
    EXPECT_EQ(ListTree(m_strDrive), Strings{}) << "neither the short installer nor the rest stays";
}

// The installer of an earlier run still runs from the folder, without its lock (the launcher
// that started it was killed and nothing holds the folder): its name goes with the rest of what
// that run left, it runs on from its open file, and the new payload lands.
TEST_F(UnpackerFaultsOnDisk, InstallerOfAnEarlierRunStillRunning) {
    const Bytes archive = Sound();
    testsupport::UseArchive(archive);
    const std::string strDir = m_strDrive + "/_velmora_tmp_";
    mkdir(strDir.c_str(), 0700);
    const std::string strProgram = strDir + "/setup.exe";
    // A copy of sleep gives a real running program at this path; chmod makes it executable.
    testsupport::WriteFile(strProgram, testsupport::ReadFile("/bin/sleep"));
    chmod(strProgram.c_str(), 0700);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(strProgram.c_str(), "setup.exe", "30", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers inherited
        // from the test process.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool bRunning = false;
    // Until execl takes effect, /proc/PID/exe still names the test program, so comparing it with
    // the copy's path shows when the copy runs. The wait is at most about 2000 x 10 ms = 20
    // seconds. readlink adds no terminating NUL, hence the string built from n.
    for (int i = 0; i < 2000 && !bRunning; ++i) { // until it runs from the file
        char szExe[4096] = "";
        const ssize_t n =
            readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), szExe, sizeof szExe - 1);
        bRunning = n > 0 && std::string(szExe, static_cast<std::size_t>(n)) == strProgram;
        if (!bRunning)
            usleep(10000);
    }
    if (!bRunning) {
        // FAIL returns from the test, so the child must be ended and reaped first.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the earlier installer did not start";
    }
    testsupport::MessageBoxRecorder boxes;
    const bool bMenu = UnpackToFirstFolder();
    EXPECT_TRUE(bMenu);
    EXPECT_TRUE(boxes.records().empty());
    // Linux refuses to open a running program's file for writing. The new content can be here only
    // because the old name was removed and a new file made.
    EXPECT_EQ(testsupport::ReadFile(strProgram), "MZ installer");
    EXPECT_EQ(kill(pid, 0), 0) << "the earlier installer runs on";
    g_unpacker.Cleanup();
    EXPECT_EQ(ListTree(m_strDrive), Strings{});
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The prefix goes into the test names, so the same row name may occur in two tables. A new table
// runs only once it has a line here.
INSTANTIATE_TEST_SUITE_P(Archives, UnpackerFaults, ::testing::ValuesIn(kArchiveFaults), NameOf);
INSTANTIATE_TEST_SUITE_P(Resources, UnpackerFaults, ::testing::ValuesIn(kResourceFaults), NameOf);
INSTANTIATE_TEST_SUITE_P(Disk, UnpackerFaults, ::testing::ValuesIn(kDiskFaults), NameOf);

} // namespace

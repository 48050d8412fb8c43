// extract writes only into a new or empty private folder, and a failure leaves nothing behind.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Extracts archives into temporary folders and checks the exit status, the message and above all
// what is left on disk. Most archives are built with RecordStream and MakeArchive instead of the
// archive command, so they can hold what a packer would refuse. Failures come in two kinds: those
// found before anything is written, where the target must not even appear, and write errors forced
// by FileSizeLimit, where what was already made must be removed again. A target folder that
// existed before the run has to survive both.
Bytes SoundArchive() {
    return MakeArchive(RecordStream().File("a", "x").End(3).bytes());
}

// A sound archive whose file "x/big" cannot be written whole under FileSizeLimit, after "first"
// and the folder "x" were made.
const std::string kBigName = "big";

// The 100000 bytes of "big" exceed the 4096 allowed, while "first" fits, so the failure comes
// after some output exists. The repeated letter compresses to very little.
Bytes ArchiveThatCannotBeWritten() {
    RecordStream s;
    s.File("first", "1").Folder("x").File(kBigName, std::string(100000, 'n')).EndFolder().End(3);
    return MakeArchive(s.bytes());
}

// Files stop at 4096 bytes while it lives; the write past that fails instead of ending the test.
class FileSizeLimit {
  public:
    // The old limit is read first, because both the new limit and the restore are made from it.
    // SIGXFSZ is ignored before the limit drops, so that a write past it returns an error instead
    // of killing the process. A child process inherits both settings.
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_pfnOld = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = m_saved;
        // Only the soft limit is lowered: a process without privileges can raise that again up to
        // the hard limit, which the destructor relies on.
        limited.rlim_cur = 4096;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored, so no write in
    // between can end the test.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_pfnOld);
    }

  private:
    struct rlimit m_saved;
    void (*m_pfnOld)(int);
};

// Too long for Windows below its first candidate folder, and for a Linux file system too.
TEST(ExtractCommand, ANameTooLongIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    RecordStream s;
    // Linux file systems commonly allow 255 bytes in a name, so 300 is over. The good record
    // "first" precedes it, and the missing "out" shows that names are checked before the first
    // file is made.
    s.File("first", "1").Folder("x").File(std::string(300, 'n'), "3").EndFolder().End(3);
    WriteBytes(dir / "a.bin", MakeArchive(s.bytes()));

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("bytes long"), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(dir / "out"));
}

TEST(ExtractCommand, RefusesAFolderThatHoldsSomething) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());
    fs::create_directory(dir / "out");
    // The archive also holds a file "a", with the contents "x", so an overwrite would show in the
    // contents read back below.
    WriteFile(dir / "out/a", "mine");

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("not empty"), std::string::npos) << result.strErr;
    EXPECT_EQ(testsupport::ReadFile(dir / "out/a"), "mine");
    EXPECT_EQ(testsupport::ListTree(dir / "out"), std::vector<std::string>{"a"});
}

struct UnsoundCase {
    const char* pszName;
    RecordStream records;
    // Text that stderr must contain. The offsets count in the uncompressed records: a file record
    // takes 9 bytes plus name and contents, so File("a", "x") ends at 11, and File("first", "1")
    // with File("x", "2") at 15 + 11 = 26.
    const char* pszMustSay;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const UnsoundCase& c, std::ostream* os) {
    *os << c.pszName;
}

// Also those that the launcher's unpacker would take, and unpack only in part.
const UnsoundCase kUnsound[] = {
    {"EndOfFolderAtTheTop", RecordStream().File("a", "x").EndFolder().End(),
     "end-of-folder record at stream offset 11"},
    {"UnknownTagBeforeARecord", RecordStream().File("a", "x").End(9).File("b", "y").End(),
     "unknown tag 9 at stream offset 11"},
    {"FileThenFolderOfThatName",
     RecordStream().File("first", "1").File("x", "2").Folder("x").File("y", "3").EndFolder().End(),
     "folder record at stream offset 26 'x'"},
};

class UnsoundArchive : public ::testing::TestWithParam<UnsoundCase> {};

TEST_P(UnsoundArchive, ExtractWritesNothing) {
    TempDir dir;
    WriteBytes(dir / "a.bin", MakeArchive(GetParam().records.bytes()));
    fs::create_directory(dir / "given");
    // Set explicitly, because a loose umask could leave the new folder writable by the group, and
    // extract would then refuse it for that reason instead of for the archive.
    fs::permissions(dir / "given", fs::perms::owner_all);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});
    RunResult resultGiven = RunPack({"extract", dir / "a.bin", "-C", dir / "given"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find(GetParam().pszMustSay), std::string::npos) << result.strErr;
    EXPECT_NE(result.strErr.find("nothing written"), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(dir / "out"));
    EXPECT_EQ(resultGiven.nExit, 1);
    // The folder that was there before the run stays, but nothing may be in it.
    EXPECT_TRUE(testsupport::ListTree(dir / "given").empty());
}

// The names go into the test names, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ExtractCommand, UnsoundArchive, ::testing::ValuesIn(kUnsound),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Faults of the decompression, found on the one load the walk would then have used; a stream
// shorter than N the launcher's walk would take, but extract, like verify, wants N exact.
TEST(ExtractCommand, AnArchiveThatDoesNotDecompressToExactlyNWritesNothing) {
    // These records come to 30 bytes, so the first two cases claim N as 31 and 29 over an
    // undamaged zlib stream.
    const Bytes stream =
        RecordStream().File("a", "x").Folder("d").File("b", "y").EndFolder().End(3).bytes();
    const Bytes sound = MakeArchive(stream);
    Bytes cut = sound;
    // A zlib stream ends in a four-byte Adler-32 value, so six bytes fewer also take away the end
    // of the compressed data.
    cut.resize(cut.size() - 6);
    Bytes flipped = sound;
    // The last byte belongs to the Adler-32 value: all the data still inflates correctly and only
    // the final check can fail.
    flipped.back() ^= 1;
    const struct {
        const char* pszName;
        Bytes archive;
        const char* pszMustSay;
    } cases[] = {
        {"N larger than the stream",
         MakeArchive(stream, static_cast<std::uint32_t>(stream.size() + 1)),
         "is too large: the zlib stream holds"},
        {"N smaller than the stream",
         MakeArchive(stream, static_cast<std::uint32_t>(stream.size() - 1)), "is too small"},
        {"cut short", cut, "cut short"},
        {"damaged check value", flipped, "is damaged"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteBytes(dir / "a.bin", c.archive);
        RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});
        EXPECT_EQ(result.nExit, 1) << c.pszName;
        EXPECT_NE(result.strErr.find(c.pszMustSay), std::string::npos)
            << c.pszName << ": " << result.strErr;
        EXPECT_FALSE(testsupport::Exists(dir / "out")) << c.pszName;
    }
}

TEST(ExtractCommand, FileThatCannotBeCreatedIsNamedAndEverythingIsRemoved) {
    TempDir dir;
    WriteBytes(dir / "a.bin", ArchiveThatCannotBeWritten());

    RunResult result;
    {
        // The limit lives only in this block, so it is lifted before the checks and before
        // GoogleTest writes its own output.
        FileSizeLimit limit;
        result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});
    }

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find("cannot create '" + (dir / "out/x/") + kBigName + "'"),
              std::string::npos)
        << result.strErr;
    // By then extract had made "out", "first" and "x"; since it made "out" itself, that goes too.
    EXPECT_FALSE(testsupport::Exists(dir / "out"));
}

TEST(ExtractCommand, EmptyFolderGivenIsKeptAfterAFailure) {
    TempDir dir;
    WriteBytes(dir / "a.bin", ArchiveThatCannotBeWritten());
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::owner_all);

    RunResult result;
    {
        FileSizeLimit limit;
        // The trailing slash is deliberate input: the path must still be taken as the existing
        // folder.
        result = RunPack({"extract", dir / "a.bin", "-C", dir / "out/"});
    }

    EXPECT_EQ(result.nExit, 3);
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_TRUE(testsupport::ListTree(dir / "out").empty());
}

TEST(ExtractCommand, RefusesAFolderOthersCanWriteTo) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());
    fs::create_directory(dir / "out");
    // Group write permission alone is enough for the refusal; the permissions are set after
    // creation because the umask would mask them.
    fs::permissions(dir / "out", fs::perms::owner_all | fs::perms::group_all);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "out"});

    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("writable by others"), std::string::npos) << result.strErr;
    EXPECT_TRUE(testsupport::ListTree(dir / "out").empty());
}

// Someone else who may write into the folder above could move the new folder away mid-way.
TEST(ExtractCommand, RefusesAFolderInsideOneOthersCanWriteTo) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::owner_all | fs::perms::group_all);

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "shared/out"});

    // Status 3 here, against 1 when the target itself is writable by others.
    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find("inside folders that only root or you can change"),
              std::string::npos)
        << result.strErr;
    EXPECT_TRUE(testsupport::ListTree(dir / "shared").empty());
}

TEST(ExtractCommand, MissingParentFolderIsAnIoError) {
    TempDir dir;
    WriteBytes(dir / "a.bin", SoundArchive());

    RunResult result = RunPack({"extract", dir / "a.bin", "-C", dir / "no/out"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find(dir / "no/out"), std::string::npos) << result.strErr;
    // Extract makes the last folder of the path at most, never its parents.
    EXPECT_FALSE(testsupport::Exists(dir / "no"));
}

} // namespace

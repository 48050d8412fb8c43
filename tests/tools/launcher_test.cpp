// launcher appends the four resources to a copy of the stub, readable with the table's reader.
#include "pack_fixture.h"

#include "platform/restable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Builds launchers from a fake stub, small images and the sample tree, then reads the result back
// with restable::Parse. The fixture writes the inputs anew for each test, Args gives a complete
// command line that tests alter, and Resource cuts one resource out of the finished file.
// BadLauncher and InstalledStub derive from the fixture and run a table of cases over it. A run
// that fails must leave neither "setup" nor a temporary file, so tests that build a launcher first
// rename it out of the way.
class LauncherCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeSampleTree(m_dir / "tree");
        // The length is given because the text holds a zero byte, where a string made from a plain
        // literal would stop: 1 + 3 + 1 + 9 = 14. "\x7f" stands apart because the E after it is a
        // hex digit and would join the escape.
        m_stub = ToBytes(std::string("\x7f"
                                     "ELF\0fake stub",
                                     14));
        // Only the opening bytes look like a JPEG, and those of the next line like an .ico; the
        // tests that expect status 0 show that this is enough for the launcher command.
        m_image = {0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'g'};
        m_icon = {0, 0, 1, 0, 1, 0, 'i', 'c', 'o'};
        WriteBytes(m_dir / "stub", m_stub);
        WriteBytes(m_dir / "bg.jpg", m_image);
        WriteBytes(m_dir / "icon.ico", m_icon);
    }

    // The order matters to callers: --stub and its value are elements 1 and 2, which InstalledStub
    // erases, and the output path is last, so args.back() replaces it. --image is joined to its
    // value with "=" while the others are separate, so both spellings get used.
    std::vector<std::string> Args(const std::string& strArchiveOption,
                                  const std::string& strArchiveValue) const {
        return {
            "launcher",      "--stub",           m_dir / "stub", strArchiveOption,
            strArchiveValue, "--lang",           "ro",           "--image=" + (m_dir / "bg.jpg"),
            "--icon",        m_dir / "icon.ico", "-o",           m_dir / "setup"};
    }

    static Bytes Resource(const Bytes& file, const restable::Table& table, const char* pszType,
                          std::uint32_t nId) {
        // A missing entry yields the bytes of the word "missing" instead of a null dereference, so
        // the comparison in the test fails and prints them.
        const restable::Entry* pEntry = restable::Find(table, pszType, nId);
        if (!pEntry)
            return Bytes{'m', 'i', 's', 's', 'i', 'n', 'g'};
        // nOffset counts from the start of the whole file, stub included.
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(pEntry->nOffset),
                     file.begin() + static_cast<std::ptrdiff_t>(pEntry->nOffset + pEntry->nSize));
    }

    TempDir m_dir;
    Bytes m_stub;
    Bytes m_image;
    Bytes m_icon;
};

TEST_F(LauncherCommand, AppendsTheFourResourcesToTheStub) {
    ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "a.bin"}).nExit, 0);

    RunResult result = RunPack(Args("--payload", m_dir / "tree"));

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    Bytes file = ReadBytes(m_dir / "setup");
    restable::Table table;
    std::string strError;
    std::uint64_t nErrorOffset = 0;
    ASSERT_TRUE(restable::Parse(file.data(), file.size(), table, strError, nErrorOffset))
        << strError;
    EXPECT_EQ(table.entries.size(), 4u);
    // The table's own idea of where the stub ends must agree with the 14 bytes put in.
    EXPECT_EQ(table.nStubSize, m_stub.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), m_stub);
    // The launcher packs the tree itself, yet its archive must match the archive command's output
    // byte for byte.
    EXPECT_EQ(Resource(file, table, "FILES", 131), ReadBytes(m_dir / "a.bin"));
    EXPECT_EQ(Resource(file, table, "FILES", 132), ToBytes("ro"));
    EXPECT_EQ(Resource(file, table, "IMG", 129), m_image);
    EXPECT_EQ(Resource(file, table, "ICON", 128), m_icon);
    fs::perms perms = fs::status(m_dir / "setup").permissions() & fs::perms::mask;
    // Compared after masking, and exact: the result has to be executable whatever mode the stub
    // file had.
    EXPECT_EQ(perms, static_cast<fs::perms>(0755));
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

TEST_F(LauncherCommand, OutputInsideItsPayloadIsLeftOutWithAWarning) {
    // The reference archive is made before any output lies in the tree, so it shows what the
    // payload has to be without "setup".
    ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "a.bin"}).nExit, 0);
    std::vector<std::string> args = Args("--payload", m_dir / "tree");
    args.back() = m_dir / "tree/setup";

    RunResult first = RunPack(args);
    // The second run finds the first run's launcher inside the payload; were it packed, the
    // archive would differ from a.bin.
    RunResult second = RunPack(args);

    ASSERT_EQ(second.nExit, 0) << second.strErr;
    EXPECT_NE(second.strErr.find("inside the source folder"), std::string::npos) << second.strErr;
    Bytes file = ReadBytes(m_dir / "tree/setup");
    restable::Table table;
    std::string strError;
    std::uint64_t nErrorOffset = 0;
    ASSERT_TRUE(restable::Parse(file.data(), file.size(), table, strError, nErrorOffset));
    EXPECT_EQ(Resource(file, table, "FILES", 131), ReadBytes(m_dir / "a.bin"));
    EXPECT_TRUE(TemporaryLeftovers(m_dir / "tree").empty());
}

// A payload without the menu's files: findings, which -q leaves out unless --strict makes them
// errors.
TEST_F(LauncherCommand, QuietLeavesOutFindingsButNotStrictErrors) {
    std::vector<std::string> args = Args("--payload", m_dir / "tree");
    args.push_back("-q");

    RunResult quiet = RunPack(args);
    // The same arguments plus --strict, so the change from status 0 to 1 comes from that option
    // alone, with -q still in force.
    args.push_back("--strict");
    RunResult strict = RunPack(args);

    EXPECT_EQ(quiet.nExit, 0) << quiet.strErr;
    EXPECT_EQ(quiet.strErr, "");
    EXPECT_EQ(strict.nExit, 1);
    EXPECT_NE(strict.strErr.find("error: the Romanian guides are not in the payload"),
              std::string::npos)
        << strict.strErr;
}

// The launcher's --version prints it; the other version fields have no place on Linux.
TEST_F(LauncherCommand, LinuxLauncherKeepsTheProductVersionOnly) {
    std::vector<std::string> args = Args("--payload", m_dir / "tree");
    // One argument with a space in it; the whole text after "=" has to arrive in the resource.
    args.push_back("--product-version=4.2 beta");

    RunResult versioned = RunPack(args);
    // Added only after the first run, so "setup" as read below comes from the run that was
    // accepted.
    args.push_back("--company=Vendor");
    RunResult refused = RunPack(args);

    ASSERT_EQ(versioned.nExit, 0) << versioned.strErr;
    Bytes file = ReadBytes(m_dir / "setup");
    restable::Table table;
    std::string strError;
    std::uint64_t nErrorOffset = 0;
    ASSERT_TRUE(restable::Parse(file.data(), file.size(), table, strError, nErrorOffset));
    EXPECT_EQ(Resource(file, table, "VERSION", 1), ToBytes("4.2 beta"));
    EXPECT_EQ(refused.nExit, 2);
    EXPECT_NE(refused.strErr.find("--company"), std::string::npos) << refused.strErr;
}

TEST_F(LauncherCommand, TakesTheArchiveOfAnArchiveFileOrOfALauncher) {
    ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "a.bin"}).nExit, 0);
    ASSERT_EQ(RunPack(Args("--archive", m_dir / "a.bin")).nExit, 0);
    // Frees the name "setup" and turns the first launcher into the input of the next run.
    fs::rename(m_dir / "setup", m_dir / "first");

    RunResult result = RunPack(Args("--archive", m_dir / "first"));

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    // The archive taken out of a launcher is carried over unchanged, so the same stub, images and
    // language give an identical file.
    EXPECT_EQ(ReadBytes(m_dir / "setup"), ReadBytes(m_dir / "first"));
    EXPECT_EQ(RunPack({"verify", m_dir / "setup"}).nExit, 0);
}

struct BadLauncherCase {
    const char* pszName;
    // Pairs of option and value; "-" drops the option, "@NAME" is NAME in the test folder.
    std::vector<std::string> change;
    int nExit;
    const char* pszMustSay;
};

// Lets GoogleTest print the case's name when a test fails.
void PrintTo(const BadLauncherCase& c, std::ostream* os) {
    *os << c.pszName;
}

class BadLauncher : public LauncherCommand,
                    public ::testing::WithParamInterface<BadLauncherCase> {};

TEST_P(BadLauncher, IsRefusedAndNothingIsWritten) {
    ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "a.bin"}).nExit, 0);
    Bytes damaged = ReadBytes(m_dir / "a.bin");
    // Two of the four bytes of the closing Adler-32 value are gone, so the zlib stream is
    // incomplete.
    damaged.resize(damaged.size() - 2);
    WriteBytes(m_dir / "damaged.bin", damaged);
    // File("a", "x") takes 9 + 1 + 1 = 11 bytes, so the tag 0 sits at offset 11; a further file
    // record follows it.
    WriteBytes(
        m_dir / "tag.bin",
        testsupport::MakeArchive(
            testsupport::RecordStream().File("a", "x").End(0).File("b", "y").End(3).bytes()));
    // The folder "a" and its end take 6 + 1 = 7 bytes, so the file of the same name starts at
    // offset 7.
    WriteBytes(
        m_dir / "clash.bin",
        testsupport::MakeArchive(
            testsupport::RecordStream().Folder("a").EndFolder().File("a", "x").End(3).bytes()));
    // A finished launcher, used as a stub that already carries resources. It has to be renamed, or
    // the check for "setup" at the end would find this one.
    ASSERT_EQ(RunPack(Args("--archive", m_dir / "a.bin")).nExit, 0);
    fs::rename(m_dir / "setup", m_dir / "built");
    fs::create_directory(m_dir / "bad");
    // A backslash is an ordinary character in a Linux file name, so the file can be made, but the
    // tool must refuse to pack it.
    WriteFile(m_dir / "bad/a\\b", "x");
    std::vector<std::string> args = Args("--payload", m_dir / "tree");
    const std::vector<std::string>& change = GetParam().change;
    // Takes option and value together. For {"--payload", "-", "--archive", "@damaged.bin"} the
    // first round removes --payload and its path, and the second appends --archive with the full
    // path.
    for (std::size_t i = 0; i + 1 < change.size(); i += 2) {
        const std::string& option = change[i];
        std::string value = change[i + 1];
        if (value.rfind("@", 0) == 0)
            value = m_dir / value.substr(1);
        auto joined = std::find_if(args.begin(), args.end(), [&](const std::string& arg) {
            return arg.rfind(option + "=", 0) == 0;
        });
        // Done before the search below, since erasing from the vector invalidates iterators from
        // that position on.
        if (joined != args.end()) // "--image=PATH"
            args.erase(joined);
        // An option found as a separate word is removed with its value, and the new pair goes in
        // at the same place. One that was joined or absent leaves it at end(), so the pair is
        // appended: "--image=..." becomes "--image" and its path at the end.
        auto it = std::find(args.begin(), args.end(), option);
        if (it != args.end())
            it = args.erase(it, it + 2);
        if (value != "-")
            args.insert(it, {option, value});
    }

    RunResult result = RunPack(args);

    EXPECT_EQ(result.nExit, GetParam().nExit);
    EXPECT_NE(result.strErr.find(GetParam().pszMustSay), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup"));
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// Status 1 is for contents that cannot be used, 3 for a path that cannot be read or written, and 2
// for a wrong set of options. BothArchiveSources only adds --archive, so --payload from Args is
// still there.
const BadLauncherCase kBadLaunchers[] = {
    {"StubWithResources", {"--stub", "@built"}, 1, "already carries resources"},
    {"ImageNotJpeg", {"--image", "@icon.ico"}, 1, "icon.ico' is not a JPEG"},
    {"IconNotIco", {"--icon", "@bg.jpg"}, 1, "bg.jpg' is not an .ico"},
    {"DamagedArchive",
     {"--payload", "-", "--archive", "@damaged.bin"},
     1,
     "damaged.bin': the zlib"},
    {"ArchiveWithUnknownTagBeforeARecord",
     {"--payload", "-", "--archive", "@tag.bin"},
     1,
     "tag.bin': unknown tag 0 at stream offset 11"},
    {"ArchiveWithFileAndFolderOfOneName",
     {"--payload", "-", "--archive", "@clash.bin"},
     1,
     "clash.bin': file record at stream offset 7 'a'"},
    {"RefusedTree", {"--payload", "@bad"}, 1, "a\\b"},
    {"MissingStub", {"--stub", "@nothing"}, 3, "nothing"},
    {"BothArchiveSources", {"--archive", "@a.bin"}, 2, "either --payload"},
    {"NoArchiveSource", {"--payload", "-"}, 2, "either --payload"},
    {"EmptyLanguage", {"--lang", ""}, 2, "language code is empty"},
    {"NoOutput", {"-o", "-"}, 2, "missing -o"},
    {"OutputIsAFolder", {"-o", "@tree"}, 3, "tree"},
};

INSTANTIATE_TEST_SUITE_P(LauncherCommand, BadLauncher, ::testing::ValuesIn(kBadLaunchers),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct InstalledStubCase {
    const char* pszName;
    const char* pszInstalled; // the installed stub: "@NAME" is NAME in the test folder
    bool bGiveStub;           // --stub names the test's stub
    int nExit;
    const char* pszMustSay; // on stderr; "" when the launcher is written
};

void PrintTo(const InstalledStubCase& c, std::ostream* os) {
    *os << c.pszName;
}

class InstalledStub : public LauncherCommand,
                      public ::testing::WithParamInterface<InstalledStubCase> {};

// Without --stub the installed stub is taken; without one either, nothing is written.
TEST_P(InstalledStub, IsTakenWhenNoStubIsGiven) {
    const InstalledStubCase& c = GetParam();
    // Different text from m_stub, so the first bytes of the launcher tell which stub was used; the
    // length is 1 + 3 + 1 + 14 = 19.
    Bytes installed = ToBytes(std::string("\x7f"
                                          "ELF\0installed stub",
                                          19));
    WriteBytes(m_dir / "lib-stub", installed);
    // An empty path has no "@" and is passed on empty, which is the case ToolFileUnknown.
    std::string installedPath = c.pszInstalled;
    if (installedPath.rfind("@", 0) == 0)
        installedPath = m_dir / installedPath.substr(1);
    std::vector<std::string> args = Args("--payload", m_dir / "tree");
    // Removes elements 1 and 2, "--stub" and its path, and relies on the order in Args.
    if (!c.bGiveStub)
        args.erase(args.begin() + 1, args.begin() + 3);

    RunResult result = RunPack(args, installedPath);

    EXPECT_EQ(result.nExit, c.nExit) << result.strErr;
    if (c.nExit != 0) {
        EXPECT_NE(result.strErr.find(c.pszMustSay), std::string::npos) << result.strErr;
        // The message must quote the path that was tried, unless there is none to quote.
        if (!installedPath.empty()) {
            EXPECT_NE(result.strErr.find("'" + installedPath + "'"), std::string::npos)
                << result.strErr;
        }
        EXPECT_FALSE(testsupport::Exists(m_dir / "setup"));
        EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
        return;
    }
    // A stub given with --stub wins even when an installed one is present.
    const Bytes& expected = c.bGiveStub ? m_stub : installed;
    Bytes file = ReadBytes(m_dir / "setup");
    // Stops the test before the range below could reach past the end of a file that is too short.
    ASSERT_GE(file.size(), expected.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(RunPack({"verify", m_dir / "setup"}).nExit, 0);
}

// GivenWithNoneInstalled shows that a missing installed stub does not matter once --stub is given.
// Without --stub it is status 1, unlike the status 3 for a path given with --stub that does not
// exist.
const InstalledStubCase kInstalledStubs[] = {
    {"Installed", "@lib-stub", false, 0, ""},
    {"GivenOverInstalled", "@lib-stub", true, 0, ""},
    {"GivenWithNoneInstalled", "@nothing", true, 0, ""},
    {"NoneInstalled", "@nothing", false, 1,
     "install the package velmora-setup-stub or give --stub STUB"},
    {"InstalledIsAFolder", "@tree", false, 1, "no launcher stub is installed"},
    {"ToolFileUnknown", "", false, 1, "give --stub STUB"},
};

INSTANTIATE_TEST_SUITE_P(LauncherCommand, InstalledStub, ::testing::ValuesIn(kInstalledStubs),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

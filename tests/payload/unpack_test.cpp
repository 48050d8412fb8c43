// The walk of the record stream onto disk, the two registries and Cleanup.
#include "payload/resunpacker.h"
#include "platform/drives.h"

#include "platform/msgbox.h"
#include "platform/resources.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

Strings Registry(CXStringArray& arr) {
    Strings out;
    for (int i = 0; i < arr.GetSize(); ++i)
        out.push_back(static_cast<const char*>(arr[i]));
    return out;
}

class Unpacking : public ::testing::Test {
  protected:
    void SetUp() override {
        const XDriveMapping table[] = {{"x:", m_dir.path().c_str()}};
        XSetDriveTable(table, 1);
        m_unpacker.m_pszResType = "FILES";
        m_unpacker.m_nArchiveId = 131;
        m_unpacker.m_nLanguageId = 132;
    }
    void TearDown() override {
        XResetDriveTable();
        XUseOwnExecutable();
    }
    bool UnpackStream(const Bytes& stream) {
        m_archive = MakeArchive(stream);
        testsupport::UseArchive(m_archive);
        return m_unpacker.Unpack("x:\\u\\");
    }
    std::string Root() const { return m_dir / "u"; }

    TempDir m_dir;
    Bytes m_archive;
    CXResUnpacker m_unpacker;
    testsupport::MessageBoxRecorder m_boxes;
};

TEST_F(Unpacking, WritesTheTreeAndRegistersEveryItemInOrder) {
    const Bytes stream = RecordStream()
                             .File("setup.exe", "MZ")
                             .File("empty.txt", "")
                             .Folder("doc_en")
                             .File("Velmora - Install guide.pdf", "%PDF")
                             .Folder("deep")
                             .EndFolder()
                             .EndFolder()
                             .File("after.txt", "back in the root")
                             .Folder("empty")
                             .EndFolder()
                             .End()
                             .bytes();
    ASSERT_TRUE(UnpackStream(stream));
    EXPECT_EQ(ListTree(Root()),
              (Strings{"after.txt", "doc_en/", "doc_en/Velmora - Install guide.pdf", "doc_en/deep/",
                       "empty.txt", "empty/", "setup.exe"}));
    EXPECT_EQ(testsupport::ReadFile(Root() + "/setup.exe"), "MZ");
    EXPECT_EQ(testsupport::ReadFile(Root() + "/after.txt"), "back in the root");
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles),
              (Strings{"x:\\u\\setup.exe", "x:\\u\\empty.txt",
                       "x:\\u\\doc_en\\Velmora - Install guide.pdf", "x:\\u\\after.txt"}));
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders),
              (Strings{"x:\\u\\", "x:\\u\\doc_en", "x:\\u\\doc_en\\deep", "x:\\u\\empty"}));
    EXPECT_EQ(m_unpacker.m_pData, nullptr) << "the buffer goes when the attempt ends";
    EXPECT_TRUE(m_boxes.records().empty());

    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
    EXPECT_EQ(m_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    m_unpacker.Cleanup(); // a second one does nothing
}

TEST_F(Unpacking, OnlyTheEndRecordGivesAnEmptyFolder) {
    ASSERT_TRUE(UnpackStream(RecordStream().End().bytes()));
    EXPECT_TRUE(testsupport::Exists(Root()));
    EXPECT_TRUE(ListTree(Root()).empty());
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders), Strings{"x:\\u\\"});
}

TEST_F(Unpacking, EveryTagButOneTwoAndFourEndsTheArchive) {
    for (int tag : {0, 3, 5, 6, 0x7f, 0x80, 0xff}) {
        const Bytes stream = RecordStream()
                                 .File("a", "1")
                                 .End(static_cast<unsigned char>(tag))
                                 .File("b", "2")
                                 .bytes();
        ASSERT_TRUE(UnpackStream(stream)) << tag;
        EXPECT_EQ(ListTree(Root()), Strings{"a"}) << tag;
        m_unpacker.Cleanup();
    }
}

TEST_F(Unpacking, AnExistingFolderOfOursIsReusedAndForeignFilesStay) {
    mkdir(Root().c_str(), 0700);
    testsupport::WriteFile(Root() + "/setup.exe", "old installer, longer");
    testsupport::WriteFile(Root() + "/foreign.txt", "not ours");
    ASSERT_TRUE(UnpackStream(RecordStream().File("setup.exe", "new").End().bytes()));
    EXPECT_EQ(testsupport::ReadFile(Root() + "/setup.exe"), "new");
    m_unpacker.Cleanup();
    EXPECT_EQ(ListTree(Root()), Strings{"foreign.txt"})
        << "a folder that still holds something stays";
}

TEST_F(Unpacking, DuplicateNamesWriteTwiceAndRegisterTwice) {
    const Bytes stream = RecordStream()
                             .Folder("d")
                             .EndFolder()
                             .Folder("d")
                             .File("f", "first")
                             .File("f", "second")
                             .EndFolder()
                             .End()
                             .bytes();
    ASSERT_TRUE(UnpackStream(stream));
    EXPECT_EQ(testsupport::ReadFile(Root() + "/d/f"), "second");
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), (Strings{"x:\\u\\d\\f", "x:\\u\\d\\f"}));
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders), (Strings{"x:\\u\\", "x:\\u\\d", "x:\\u\\d"}));
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
}

TEST_F(Unpacking, AFileThatCannotBeCreatedIsReportedAndTheAttemptFails) {
    mkdir(Root().c_str(), 0700);
    // A file of ours where the archive wants a folder: the folder counts, its files cannot be made.
    testsupport::WriteFile(Root() + "/doc_en", "in the way");
    const Bytes stream = RecordStream()
                             .File("setup.exe", "MZ")
                             .Folder("doc_en")
                             .File("a.pdf", "%PDF")
                             .EndFolder()
                             .End()
                             .bytes();
    EXPECT_FALSE(UnpackStream(stream));
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + Root() + "/doc_en/a.pdf");
    EXPECT_EQ(m_boxes.records()[0].strCaption, "Error");
    EXPECT_EQ(m_boxes.records()[0].uType, MB_ICONERROR | MB_OK);
    EXPECT_EQ(m_unpacker.m_pData, nullptr);
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), Strings{"x:\\u\\setup.exe"})
        << "what was written stays registered";
    m_unpacker.Cleanup();
    EXPECT_EQ(ListTree(Root()), Strings{"doc_en"});
}

TEST_F(Unpacking, APlantedLinkIsNeverWrittenThrough) {
    mkdir(Root().c_str(), 0700);
    testsupport::WriteFile(m_dir / "victim", "keep");
    symlink((m_dir / "victim").c_str(), (Root() + "/setup.exe").c_str());
    EXPECT_FALSE(UnpackStream(RecordStream().File("setup.exe", "evil").End().bytes()));
    EXPECT_EQ(testsupport::ReadFile(m_dir / "victim"), "keep");
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + Root() + "/setup.exe");
}

// A short write must never leave a shortened installer behind, and must not count as written.
TEST_F(Unpacking, AShortWriteFailsLikeAFileThatCannotBeCreated) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    void (*pfnOld)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool bOk = UnpackStream(RecordStream()
                                      .File("small", "ok")
                                      .File("setup.exe", std::string(100000, 'x'))
                                      .End()
                                      .bytes());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, pfnOld);
    EXPECT_FALSE(bOk);
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + Root() + "/setup.exe");
    EXPECT_FALSE(testsupport::Exists(Root() + "/setup.exe"));
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), Strings{"x:\\u\\small"});
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
}

TEST_F(Unpacking, FolderThatCannotBeMadeFailsSilentlyWithNothingRegistered) {
    m_archive = MakeArchive(RecordStream().File("a", "1").End().bytes());
    testsupport::UseArchive(m_archive);
    EXPECT_FALSE(m_unpacker.Unpack("x:\\missing\\parent\\"));
    EXPECT_TRUE(m_boxes.records().empty());
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(m_unpacker.m_pData, nullptr);
}

TEST_F(Unpacking, MissingArchiveCreatesNothing) {
    testsupport::UseNoResources();
    EXPECT_FALSE(m_unpacker.Unpack("x:\\u\\"));
    EXPECT_FALSE(testsupport::Exists(Root()));
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
}

// Damaged streams fail silently; after Cleanup nothing of the attempt is left, and nothing was
// ever written outside the unpack folder.
TEST_F(Unpacking, DamagedStreamsFailCleanly) {
    struct Case {
        const char* pszName;
        Bytes stream;
    };
    const Case cases[] = {
        {"no end record", RecordStream().File("a", "1").bytes()},
        {"empty stream", Bytes{}},
        {"tag only", RecordStream().Byte(1).bytes()},
        {"file size past the end",
         RecordStream().Byte(1).UInt32(50).UInt32(1).Text("a").Text("xyz").bytes()},
        {"file size beyond signed range",
         RecordStream().Byte(1).UInt32(0x80000001u).UInt32(1).Text("a").End().bytes()},
        {"name length past the end", RecordStream().Byte(2).UInt32(100).Text("abc").bytes()},
        {"name length huge", RecordStream().Byte(2).UInt32(0xffffffffu).Text("abc").bytes()},
        {"end of folder at the top",
         RecordStream().File("a", "1").EndFolder().File("b", "2").End().bytes()},
        {"end of folder above the top",
         RecordStream().Folder("d").EndFolder().EndFolder().End().bytes()},
        {"empty folder name", RecordStream().Folder("").EndFolder().End().bytes()},
        {"dot folder", RecordStream().Folder(".").EndFolder().End().bytes()},
        {"dot-dot folder",
         RecordStream().Folder("..").File("escape", "x").EndFolder().End().bytes()},
        {"dot-dot file", RecordStream().File("..", "x").End().bytes()},
        {"backslash name", RecordStream().File("..\\escape", "x").End().bytes()},
        {"slash name", RecordStream().File("../escape", "x").End().bytes()},
        {"slash folder", RecordStream().Folder("a/b").EndFolder().End().bytes()},
        {"NUL in name", RecordStream().File(std::string("a\0b", 3), "x").End().bytes()},
        {"empty file name", RecordStream().File("", "x").End().bytes()},
        {"open folders then truncated",
         RecordStream().Folder("a").Folder("b").File("c", "1").bytes()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(UnpackStream(c.stream)) << c.pszName;
        EXPECT_EQ(m_unpacker.m_pData, nullptr) << c.pszName;
        m_unpacker.Cleanup();
        EXPECT_EQ(ListTree(m_dir.path()), Strings{}) << c.pszName;
    }
    EXPECT_TRUE(m_boxes.records().empty()) << "damage is not a disk fault: no box";
}

// Names that make something else than an ordinary file or folder of that name on Windows: the
// walk refuses them on both back ends like any unsound name. Each comes after a sound file, as
// a file and as a folder; the refused item is never created, and Cleanup leaves nothing.
TEST_F(Unpacking, NamesWindowsTakesSpeciallyFailCleanly) {
    const std::string names[] = {
        "a:b",
        "x:",
        "CON",
        "con",
        "Con.txt",
        "lpt1.tar.gz",
        "NUL",
        "prn",
        "AUX.h",
        "COM1",
        "com9.log",
        "COM0",
        "LPT9",
        "CONIN$",
        "conout$.log",
        "CON .txt",
        "COM\xc2\xb9",
        "lpt\xc2\xb3.txt",
        "COM\xb2",
        "a.",
        "a ",
        "...",
        "a<b",
        "a>b",
        "a\"b",
        "a|b",
        "a?b",
        "a*",
        "a\x01"
        "b",
        "\x1f",
        "tab\tname",
        "line\nname",
    };
    for (const std::string& name : names) {
        const Bytes asFile = RecordStream().File("first", "1").File(name, "x").End().bytes();
        const Bytes asFolder = RecordStream()
                                   .File("first", "1")
                                   .Folder(name)
                                   .File("inner", "2")
                                   .EndFolder()
                                   .End()
                                   .bytes();
        for (const Bytes* pStream : {&asFile, &asFolder}) {
            EXPECT_FALSE(UnpackStream(*pStream)) << name;
            EXPECT_EQ(ListTree(Root()), Strings{"first"}) << name;
            EXPECT_EQ(m_unpacker.m_pData, nullptr) << name;
            m_unpacker.Cleanup();
            EXPECT_EQ(ListTree(m_dir.path()), Strings{}) << name;
        }
    }
    EXPECT_TRUE(m_boxes.records().empty()) << "an unsound name is damage: no box";
}

TEST_F(Unpacking, CleanupRemovesNewestFirstAndIgnoresFailures) {
    mkdir(Root().c_str(), 0700);
    mkdir((Root() + "/a").c_str(), 0700);
    testsupport::WriteFile(Root() + "/a/f", "");
    m_unpacker.MakeFolder("x:\\u\\");
    m_unpacker.MakeFolder("x:\\u\\a");
    m_unpacker.MakeFolder("x:\\u\\a\\b"); // created here
    m_unpacker.m_arrFiles.SetSize(2);
    m_unpacker.m_arrFiles[0] = "x:\\u\\a\\f";
    m_unpacker.m_arrFiles[1] = "x:\\u\\gone"; // never existed: its failure is ignored
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
}

TEST(TrailingSeparator, AddsOneBackslashWhereNeeded) {
    struct Case {
        const char* pszIn;
        const char* pszOut;
    } cases[] = {
        {"", ""}, {"c:\\a", "c:\\a\\"}, {"c:\\a\\", "c:\\a\\"}, {"c:/a/", "c:/a/"}, {"x", "x\\"}};
    for (const Case& c : cases)
        EXPECT_STREQ(EnsureTrailingSeparator(c.pszIn), c.pszOut) << c.pszIn;
}

TEST(SoundName, RefusesWhatCouldLeaveTheFolderOrIsNoFileOnWindows) {
    struct Case {
        std::string name;
        bool bSound;
    } cases[] = {
        {"setup.exe", true},
        {".hidden", true},
        {"a b", true},
        {" leading", true},
        {"a..b", true},
        {"a\x7f", true},             // DEL is no control byte for Windows' names
        {"\xc8\x98tefan.pdf", true}, // UTF-8 passes as its bytes
        {"CONSOLE", true},
        {"xCON", true},
        {"CON_.txt", true},
        {"NULL.txt", true},
        {"COM", true},
        {"COM10", true},
        {"LPT1x", true},
        {"COM\xc2\xb4", true}, // an acute accent, no superscript digit
        {"COM\xc2\xb9x", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"a.", false},
        {"a ", false},
        {"a\\b", false},
        {"a/b", false},
        {std::string("a\0", 2), false},
        {"a:b", false},
        {"\x01", false},
        {"a\x1f", false},
        {"con", false},
        {"cOn.tar.gz", false},
        {"CON .txt", false},
        {"COM7", false},
        {"lpt0", false},
        {"COM\xb9", false}, // the superscript one as a Latin-1 byte
        {"LPT\xc2\xb2.txt", false},
        {"CONOUT$", false},
        {"conin$.x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSoundName(c.name.data(), static_cast<int>(c.name.size())), c.bSound) << c.name;
    for (const char* pszEach : {"<", ">", ":", "\"", "|", "?", "*"}) {
        const std::string name = std::string("a") + pszEach + "b";
        EXPECT_FALSE(IsSoundName(name.data(), static_cast<int>(name.size()))) << name;
    }
}

} // namespace

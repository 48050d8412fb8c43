// The walk of the record stream onto disk, the two registries and Cleanup, on every back end:
// the unpacker reaches its folder by a DOS path, the test by the platform's own (testsupport.h).
#include "payload/resunpacker.h"

#include "platform/crt.h"
#include "platform/msgbox.h"

#include "testsupport.h"
#include "unpacking_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace unpacking {
namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using testsupport::MakeArchive;
using testsupport::RecordStream;

TEST_F(Unpacking, WritesTheTreeAndRegistersEveryItemInOrder) {
    const Bytes stream = RecordStream()
                             .File("setup.exe", "MZ\r\n\x1a")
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
    EXPECT_EQ(ListTree(Native("")),
              (Strings{"after.txt", "doc_en/", "doc_en/Velmora - Install guide.pdf", "doc_en/deep/",
                       "empty.txt", "empty/", "setup.exe"}));
    EXPECT_EQ(testsupport::ReadFile(Native("setup.exe")), "MZ\r\n\x1a") << "bytes, not text";
    EXPECT_EQ(testsupport::ReadFile(Native("after.txt")), "back in the root");
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles),
              (Strings{Dos("setup.exe"), Dos("empty.txt"),
                       Dos("doc_en/Velmora - Install guide.pdf"), Dos("after.txt")}));
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders),
              (Strings{Dos(""), Dos("doc_en"), Dos("doc_en/deep"), Dos("empty")}));
    EXPECT_EQ(m_unpacker.m_pData, nullptr) << "the buffer goes when the attempt ends";
    EXPECT_TRUE(m_boxes.records().empty());

    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Native("")));
    EXPECT_EQ(m_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    m_unpacker.Cleanup(); // a second one does nothing
}

TEST_F(Unpacking, OnlyTheEndRecordGivesAnEmptyFolder) {
    ASSERT_TRUE(UnpackStream(RecordStream().End().bytes()));
    EXPECT_TRUE(testsupport::Exists(Native("")));
    EXPECT_TRUE(ListTree(Native("")).empty());
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders), Strings{Dos("")});
}

TEST_F(Unpacking, EveryTagButOneTwoAndFourEndsTheArchive) {
    for (int tag : {0, 3, 5, 6, 0x7f, 0x80, 0xff}) {
        const Bytes stream = RecordStream()
                                 .File("a", "1")
                                 .End(static_cast<unsigned char>(tag))
                                 .File("b", "2")
                                 .bytes();
        ASSERT_TRUE(UnpackStream(stream)) << tag;
        EXPECT_EQ(ListTree(Native("")), Strings{"a"}) << tag;
        m_unpacker.Cleanup();
    }
}

// What an earlier run left there (a launcher killed) goes before the payload lands: another
// product's files would otherwise lie beside this one's installer, and stay after it.
TEST_F(Unpacking, AnExistingFolderOfOursIsEmptiedAndReused) {
    ASSERT_TRUE(testsupport::MakePrivateFolder(Native("")));
    ASSERT_TRUE(testsupport::MakePrivateFolder(Native("lib")));
    testsupport::WriteFile(Native("setup.exe"), "old installer, longer");
    testsupport::WriteFile(Native("version.dll"), "another product's");
    testsupport::WriteFile(Native("lib/other.dll"), "another product's");
    _rmdir(Dos("").c_str()); // that run ends, its files still there (it lets go of the folder)
    ASSERT_TRUE(UnpackStream(RecordStream().File("setup.exe", "new").End().bytes()));
    EXPECT_EQ(ListTree(Native("")), Strings{"setup.exe"});
    EXPECT_EQ(testsupport::ReadFile(Native("setup.exe")), "new");
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Native(""))) << "the folder goes with what it held";
}

TEST_F(Unpacking, AFolderOthersMayWriteIntoIsNotUsed) {
    ASSERT_TRUE(testsupport::MakeFolderOpenToEveryone(Native("")));
    EXPECT_FALSE(UnpackStream(RecordStream().File("setup.exe", "MZ").End().bytes()));
    EXPECT_TRUE(m_boxes.records().empty()) << "an unusable folder fails silently";
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_TRUE(ListTree(Native("")).empty());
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
    EXPECT_EQ(testsupport::ReadFile(Native("d/f")), "second");
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), (Strings{Dos("d/f"), Dos("d/f")}));
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders), (Strings{Dos(""), Dos("d"), Dos("d")}));
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Native("")));
}

// Something in the way of a file: a file where the archive wants a folder (the folder counts, its
// files cannot be made), a folder where it wants a file; the payload puts it there itself, since
// what an earlier run left is gone before it lands. The box names the file where the user finds
// it, not in the DOS form of the launcher's code.
TEST_F(Unpacking, AFileThatCannotBeCreatedIsReportedAndTheAttemptFails) {
    struct Case {
        const char* pszName;
        Bytes stream;
        const char* pszReported;
        Strings written;
    };
    const Case cases[] = {
        {"a file where a folder goes",
         RecordStream()
             .File("setup.exe", "MZ")
             .File("doc_en", "in the way")
             .Folder("doc_en")
             .File("a.pdf", "%PDF")
             .EndFolder()
             .End()
             .bytes(),
         "doc_en/a.pdf",
         {Dos("setup.exe"), Dos("doc_en")}},
        {"a folder where a file goes",
         RecordStream()
             .File("a.txt", "1")
             .Folder("setup.exe")
             .EndFolder()
             .File("setup.exe", "MZ")
             .End()
             .bytes(),
         "setup.exe",
         {Dos("a.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_FALSE(UnpackStream(c.stream));
        ASSERT_EQ(m_boxes.records().size(), 1u);
        EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + Native(c.pszReported));
        EXPECT_EQ(m_boxes.records()[0].strCaption, "Error");
        EXPECT_EQ(m_boxes.records()[0].uType, static_cast<UINT>(MB_ICONERROR | MB_OK));
        EXPECT_EQ(m_unpacker.m_pData, nullptr);
        EXPECT_EQ(Registry(m_unpacker.m_arrFiles), c.written)
            << "what was written stays registered";
        m_unpacker.Cleanup();
        EXPECT_FALSE(testsupport::Exists(Native("")));
        m_boxes.Clear();
    }
}

// A missing parent, and a drive that is not there.
TEST_F(Unpacking, AFolderThatCannotBeMadeFailsSilentlyWithNothingRegistered) {
    m_archive = MakeArchive(RecordStream().File("a", "1").End().bytes());
    testsupport::UseArchive(m_archive);
    for (const std::string& strFolder :
         {m_scratch.Dos("missing/parent/"), std::string("q:\\no drive\\")}) {
        EXPECT_FALSE(m_unpacker.Unpack(strFolder.c_str())) << strFolder;
        EXPECT_TRUE(m_boxes.records().empty()) << strFolder;
        EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0) << strFolder;
        EXPECT_EQ(m_unpacker.m_pData, nullptr) << strFolder;
    }
}

TEST_F(Unpacking, MissingArchiveCreatesNothing) {
    testsupport::UseNoResources();
    EXPECT_FALSE(m_unpacker.Unpack(Dos("").c_str()));
    EXPECT_FALSE(testsupport::Exists(Native("")));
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
        EXPECT_EQ(ListTree(m_scratch.Native("")), Strings{}) << c.pszName;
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
        "con.txt",
        "lpt1.tar.gz",
        "Lpt1.tar.gz",
        "NUL",
        "prn",
        "AUX.h",
        "aux",
        "COM1",
        "com9.log",
        "COM9",
        "COM0",
        "LPT9",
        "CONIN$",
        "conout$.log",
        "conout$",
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
            EXPECT_EQ(ListTree(Native("")), Strings{"first"}) << name;
            EXPECT_EQ(m_unpacker.m_pData, nullptr) << name;
            m_unpacker.Cleanup();
            EXPECT_EQ(ListTree(m_scratch.Native("")), Strings{}) << name;
        }
    }
    EXPECT_TRUE(m_boxes.records().empty()) << "an unsound name is damage: no box";
}

TEST_F(Unpacking, CleanupRemovesNewestFirstAndIgnoresFailures) {
    ASSERT_TRUE(testsupport::MakePrivateFolder(Native("")));
    ASSERT_TRUE(testsupport::MakePrivateFolder(Native("a")));
    testsupport::WriteFile(Native("a/f"), "");
    m_unpacker.MakeFolder(Dos("").c_str());
    m_unpacker.MakeFolder(Dos("a").c_str());
    m_unpacker.MakeFolder(Dos("a/b").c_str()); // created here
    m_unpacker.m_arrFiles.SetSize(2);
    m_unpacker.m_arrFiles[0] = Dos("a/f").c_str();
    m_unpacker.m_arrFiles[1] = Dos("gone").c_str(); // never existed: its failure is ignored
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Native("")));
}

// Files that a running program holds cannot be deleted: they and their folders stay.
TEST_F(Unpacking, CleanupLeavesWhatIsHeldOpenAndTheFoldersAboveIt) {
    const Bytes stream = RecordStream()
                             .File("top", "1")
                             .Folder("doc")
                             .File("held.pdf", "%PDF")
                             .EndFolder()
                             .End()
                             .bytes();
    ASSERT_TRUE(UnpackStream(stream));
    {
        const testsupport::HeldFile held(Native("doc/held.pdf"));
        ASSERT_TRUE(held.IsHeld());
        m_unpacker.Cleanup();
#ifdef _WIN32
        EXPECT_EQ(ListTree(Native("")), (Strings{"doc/", "doc/held.pdf"}));
#else
        // Linux deletes from under a holder, which keeps what it has open: once no installer
        // runs, the names go, and the private folder with them.
        EXPECT_FALSE(testsupport::Exists(Native("")));
#endif
    }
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
} // namespace unpacking

// The walk of the record stream onto a Windows disk through the real runtime library: the two
// registries, the box for a file that cannot be made, and Cleanup.
#include "payload/resunpacker.h"
#include "platform/crt.h"

#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::Bytes;
using testsupport::ListTree;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

// Copies the array into a vector, so that one comparison checks count, content and order together.
// An empty array gives an empty vector.
Strings Registry(CXStringArray& arr) {
    Strings out;
    for (int i = 0; i < arr.GetSize(); ++i)
        out.push_back(static_cast<const char*>(arr[i]));
    return out;
}

// Each test gets its own fixture object, hence a fresh scratch folder and an unpacker with nothing
// registered. The unpack folder is a subfolder "u" that does not exist yet, so a test can create
// it first with the contents or access list it needs.
class Unpacking : public ::testing::Test {
  protected:
    void SetUp() override {
        m_unpacker.m_pszResType = "FILES";
        m_unpacker.m_nArchiveId = 131;
        m_unpacker.m_nLanguageId = 132;
    }
    // Runs even when an ASSERT ended the test early. Several tests have already called Cleanup by
    // then, so Cleanup must bear a second call, and also one after a failed Unpack.
    void TearDown() override {
        m_unpacker.Cleanup();
        XUseOwnExecutable();
    }
    bool UnpackStream(const Bytes& stream) {
        m_archive = MakeArchive(stream);
        testsupport::UseArchive(m_archive);
        return m_unpacker.Unpack((Root() + "\\").c_str());
    }
    // The unpack folder, and a path below it, as the unpacker names them.
    std::string Root() const { return m_dir.path() + "\\u"; }
    std::string In(const char* pszRelative) const { return Root() + "\\" + pszRelative; }

    // Declared first, therefore destroyed last: the scratch tree is deleted after the unpacker and
    // the archive are gone.
    TempDir m_dir;
    Bytes m_archive;
    CXResUnpacker m_unpacker;
    testsupport::MessageBoxRecorder m_boxes;
};

TEST_F(Unpacking, WritesTheTreeAndRegistersEveryItemInOrder) {
    // In text mode the "\n" in setup.exe would be written as "\r\n", giving "\r\r\n". The file
    // after the two EndFolder records shows that the path climbs back from doc_en\deep to the
    // root.
    const Bytes stream = RecordStream()
                             .File("setup.exe", "MZ\r\n\x1a")
                             .File("empty.txt", "")
                             .Folder("doc_en")
                             .File("Velmora - Install guide.pdf", "%PDF")
                             .Folder("deep")
                             .EndFolder()
                             .EndFolder()
                             .File("after.txt", "back in the root")
                             .End()
                             .bytes();
    ASSERT_TRUE(UnpackStream(stream));
    // This listing is alphabetical, so it proves what exists but not the order of writing; the
    // registries below prove that.
    EXPECT_EQ(ListTree(Root()),
              (Strings{"after.txt", "doc_en/", "doc_en/Velmora - Install guide.pdf", "doc_en/deep/",
                       "empty.txt", "setup.exe"}));
    EXPECT_EQ(testsupport::ReadFile(In("setup.exe")), "MZ\r\n\x1a") << "bytes, not text";
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles),
              (Strings{In("setup.exe"), In("empty.txt"), In("doc_en\\Velmora - Install guide.pdf"),
                       In("after.txt")}));
    // A parent stands before its child. Windows removes a folder only when it is empty, so deep
    // has to go before doc_en.
    EXPECT_EQ(Registry(m_unpacker.m_arrFolders),
              (Strings{Root() + "\\", In("doc_en"), In("doc_en\\deep")}));
    EXPECT_TRUE(m_boxes.records().empty());

    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
    EXPECT_EQ(m_unpacker.m_arrFiles.GetSize(), 0);
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
}

TEST_F(Unpacking, AnExistingFolderOfOursIsReusedAndForeignFilesStay) {
    ASSERT_EQ(_mkdir(Root().c_str()), 0);
    // The old content is longer on purpose: writing "new" without truncating would leave "new
    // installer, longer".
    testsupport::WriteFile(In("setup.exe"), "old installer, longer");
    testsupport::WriteFile(In("foreign.txt"), "not ours");
    ASSERT_TRUE(UnpackStream(RecordStream().File("setup.exe", "new").End().bytes()));
    EXPECT_EQ(testsupport::ReadFile(In("setup.exe")), "new");
    // The overwritten setup.exe is registered and goes; foreign.txt never was, so it stays and
    // keeps the folder from being removed.
    m_unpacker.Cleanup();
    EXPECT_EQ(ListTree(Root()), Strings{"foreign.txt"})
        << "a folder that still holds something stays";
}

TEST_F(Unpacking, AFolderOthersMayWriteIntoIsNotUsed) {
    ASSERT_TRUE(CreateDirectoryA(Root().c_str(), nullptr));
    ASSERT_TRUE(testsupport::SetAccessList(Root(), "D:P(A;OICI;FA;;;WD)"));
    EXPECT_FALSE(UnpackStream(RecordStream().File("setup.exe", "MZ").End().bytes()));
    EXPECT_TRUE(m_boxes.records().empty()) << "an unusable folder fails silently";
    // The refused folder is not registered either, so Cleanup has no claim on it; the scratch
    // folder's destructor removes it.
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_TRUE(ListTree(Root()).empty());
}

TEST_F(Unpacking, AFileThatCannotBeCreatedIsReportedAndTheAttemptFails) {
    ASSERT_EQ(_mkdir(Root().c_str()), 0);
    ASSERT_EQ(_mkdir(In("setup.exe").c_str()), 0); // a folder where the file must go
    // a.txt comes first, so the failure strikes halfway, with one file already on disk. Unpack
    // does not undo that itself: removal is left to Cleanup.
    const Bytes stream = RecordStream().File("a.txt", "1").File("setup.exe", "MZ").End().bytes();
    EXPECT_FALSE(UnpackStream(stream));
    ASSERT_EQ(m_boxes.records().size(), 1u);
    EXPECT_EQ(m_boxes.records()[0].strText, "Cannot create " + In("setup.exe"));
    EXPECT_EQ(m_boxes.records()[0].strCaption, "Error");
    EXPECT_EQ(m_boxes.records()[0].uType, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(m_unpacker.m_pData, nullptr);
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), Strings{In("a.txt")})
        << "what was written stays registered";
    m_unpacker.Cleanup();
    // The folder in the way was not made by the unpacker, so it survives, and the root with it.
    EXPECT_EQ(ListTree(Root()), Strings{"setup.exe/"});
}

TEST_F(Unpacking, DuplicateNamesWriteTwiceAndRegisterTwice) {
    const Bytes stream =
        RecordStream().Folder("d").File("f", "first").File("f", "second").EndFolder().End().bytes();
    ASSERT_TRUE(UnpackStream(stream));
    EXPECT_EQ(testsupport::ReadFile(In("d\\f")), "second");
    // The same path is registered twice, so Cleanup meets a file it has already deleted. That must
    // not keep it from removing d and the root.
    EXPECT_EQ(Registry(m_unpacker.m_arrFiles), (Strings{In("d\\f"), In("d\\f")}));
    m_unpacker.Cleanup();
    EXPECT_FALSE(testsupport::Exists(Root()));
}

TEST_F(Unpacking, AFolderThatCannotBeMadeFailsSilentlyWithNothingRegistered) {
    m_archive = MakeArchive(RecordStream().File("a", "1").End().bytes());
    testsupport::UseArchive(m_archive);
    // Two levels are absent here, and Unpack does not create the upper one. The next call relies
    // on the machine having no drive q:.
    EXPECT_FALSE(m_unpacker.Unpack((m_dir.path() + "\\missing\\parent\\").c_str()));
    EXPECT_FALSE(m_unpacker.Unpack("q:\\no drive\\"));
    EXPECT_TRUE(m_boxes.records().empty());
    EXPECT_EQ(m_unpacker.m_arrFolders.GetSize(), 0);
    EXPECT_EQ(m_unpacker.m_pData, nullptr);
}

// Damaged streams fail silently, and nothing is ever written outside the unpack folder.
TEST_F(Unpacking, DamagedStreamsFailCleanly) {
    // In order: no End record; a count of 50 with four characters of text behind it; one EndFolder
    // too many; then ".." as a folder, and inside file names with either slash.
    const Bytes cases[] = {
        RecordStream().File("a", "1").bytes(),
        RecordStream().Byte(1).UInt32(50).UInt32(1).Text("a").Text("xyz").bytes(),
        RecordStream().Folder("d").EndFolder().EndFolder().End().bytes(),
        RecordStream().Folder("..").File("escape", "x").EndFolder().End().bytes(),
        RecordStream().File("..\\escape", "x").End().bytes(),
        RecordStream().File("../escape", "x").End().bytes(),
    };
    for (const Bytes& stream : cases) {
        EXPECT_FALSE(UnpackStream(stream));
        m_unpacker.Cleanup();
        // Lists the parent of the unpack folder, because "..\escape" would land there, beside "u".
        // Empty also means that "u" itself was removed before the next stream reuses the same
        // unpacker.
        EXPECT_TRUE(ListTree(m_dir.path()).empty());
    }
    EXPECT_TRUE(m_boxes.records().empty()) << "damage is not a disk fault: no box";
}

// Names that would reach CreateFile as a stream, a device or another name are refused before
// anything of theirs is made: after a sound file, as a file and as a folder.
TEST_F(Unpacking, NamesWindowsTakesSpeciallyFailCleanly) {
    // Device names count in any case and with an extension, and \xb9 is a superscript one in
    // Windows-1252, which Windows takes as a port digit. Trailing dots and spaces are dropped by
    // Win32, so "a." would become "a".
    const std::string names[] = {
        "a:b",    "CON", "con.txt", "Lpt1.tar.gz", "NUL",     "aux",      "COM9",
        "CONIN$", "a.",  "a ",      "...",         "a<b",     "a>b",      "a\"b",
        "a|b",    "a?b", "a*",      "\x1f",        "COM\xb9", "CON .txt", "conout$",
    };
    for (const std::string& name : names) {
        const Bytes asFile = RecordStream().File("first", "1").File(name, "x").End().bytes();
        const Bytes asFolder = RecordStream()
                                   .File("first", "1")
                                   .Folder(name)
                                   .File("in", "2")
                                   .EndFolder()
                                   .End()
                                   .bytes();
        for (const Bytes* pStream : {&asFile, &asFolder}) {
            EXPECT_FALSE(UnpackStream(*pStream)) << name;
            // Checked before Cleanup, while leftovers would still show: neither the name, nor a
            // trimmed form of it, nor the "in" meant for the refused folder.
            EXPECT_EQ(ListTree(Root()), Strings{"first"}) << name;
            m_unpacker.Cleanup();
            EXPECT_TRUE(ListTree(m_dir.path()).empty()) << name;
        }
    }
    EXPECT_TRUE(m_boxes.records().empty()) << "an unsound name is damage: no box";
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
    // Without FILE_SHARE_DELETE in the share mode, Windows refuses to delete the file while this
    // handle is open.
    HANDLE hFile = CreateFileA(In("doc\\held.pdf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    m_unpacker.Cleanup();
    EXPECT_EQ(ListTree(Root()), (Strings{"doc/", "doc/held.pdf"}));
    // Must be closed before the fixture is destroyed, or the scratch folder could not be removed.
    CloseHandle(hFile);
}

} // namespace

// verify names the fault of a damaged archive or launcher with its offset, and agrees with the
// launcher's own unpacker about what can be unpacked.
#include "pack_fixture.h"

#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/resources.h"
#include "platform/restable.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::MakeArchive;
using testsupport::RecordStream;
using testsupport::TempDir;

namespace {

// File "a" at 0 (12 bytes), folder "d" at 12 (6), file "d\b" at 18 (10), end of folder at 28,
// end at 29: N = 30.
RecordStream SoundRecords() {
    RecordStream s;
    s.File("a", "hi").Folder("d").File("b", "").EndFolder();
    return s;
}

Bytes Sound() {
    return MakeArchive(RecordStream(SoundRecords()).End(3).bytes());
}

// File "a", then the tail at stream offset 12.
RecordStream After(RecordStream tail) {
    RecordStream s;
    s.File("a", "hi");
    for (unsigned char b : tail.bytes())
        s.Byte(b);
    return s;
}

Bytes Cut(Bytes bytes, std::size_t nDrop) {
    bytes.resize(bytes.size() - nDrop);
    return bytes;
}

Bytes Flip(Bytes bytes, std::size_t nAt) {
    bytes[nAt] ^= 0x01;
    return bytes;
}

std::string Repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct VerifyCase {
    const char* pszName;
    Bytes archive;
    std::vector<std::string> mustSay; // the fault and its offset
    bool bUnpackerTakesIt;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.pszName;
}

std::string At(std::size_t n) {
    return "at file offset " + std::to_string(n);
}

std::vector<VerifyCase> DamagedArchives() {
    const Bytes sound = Sound();
    const std::size_t n = sound.size();
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += std::to_string(i * 7919 % 10007) + " ";
    const Bytes big = MakeArchive(RecordStream().File("text", text).End(3).bytes());
    return {
        {"NoEndRecord",
         MakeArchive(SoundRecords().bytes()),
         {"no end record", "stream offset 29"},
         false},
        {"FileDataPastTheEnd",
         MakeArchive(
             After(RecordStream().Byte(1).UInt32(100).UInt32(1).Text("b").Text("x").End()).bytes()),
         {"file record at stream offset 12", "'b' of 100 bytes runs past the end"},
         false},
        {"NamePastTheEnd",
         MakeArchive(After(RecordStream().Byte(2).UInt32(50).Text("d")).bytes()),
         {"folder record at stream offset 12 runs past the end"},
         false},
        {"HeaderPastTheEnd",
         MakeArchive(After(RecordStream().Byte(1).Byte(0)).bytes()),
         {"file record at stream offset 12 runs past the end"},
         false},
        {"EndOfFolderAtTheTop",
         MakeArchive(After(RecordStream().EndFolder().End()).bytes()),
         {"end-of-folder record at stream offset 12 at the top level"},
         false},
        {"EndOfFolderAfterLeavingAFolder",
         MakeArchive(After(RecordStream().Folder("d").EndFolder().EndFolder().End()).bytes()),
         {"end-of-folder record at stream offset 19 at the top level"},
         false},
        {"EmptyName",
         MakeArchive(After(RecordStream().File("", "x").End()).bytes()),
         {"file record at stream offset 12", "the name is empty"},
         false},
        {"DotName",
         MakeArchive(After(RecordStream().Folder(".").EndFolder().End()).bytes()),
         {"folder record at stream offset 12", "'.'"},
         false},
        {"DotDotName",
         MakeArchive(After(RecordStream().File("..", "x").End()).bytes()),
         {"file record at stream offset 12", "'..'"},
         false},
        {"BackslashName",
         MakeArchive(After(RecordStream().File("x\\y", "x").End()).bytes()),
         {"stream offset 12", "backslash"},
         false},
        {"SlashName",
         MakeArchive(After(RecordStream().Folder("x/y").EndFolder().End()).bytes()),
         {"stream offset 12", "holds a slash"},
         false},
        {"NulName",
         MakeArchive(After(RecordStream().File(std::string("x\0y", 3), "x").End()).bytes()),
         {"stream offset 12", "NUL byte", "'x\\x00y'"},
         false},
        {"FileSizePastSigned32Bits",
         MakeArchive(
             After(RecordStream().Byte(1).UInt32(0x80000000u).UInt32(1).Text("b").End()).bytes()),
         {"file record at stream offset 12 of 2147483648 bytes"},
         false},
        {"ShorterThanN", Bytes{1, 0, 0}, {At(0), "3 bytes long"}, false},
        {"NPastSigned32Bits",
         MakeArchive(RecordStream().End(3).bytes(), 0x80000000u),
         {"N = 2147483648 " + At(0), "limit"},
         false},
        {"NTooSmall",
         MakeArchive(RecordStream(SoundRecords()).End(3).bytes(), 20),
         {"N = 20 " + At(0) + " is too small"},
         false},
        {"ZlibStreamCutShort",
         Cut(big, big.size() / 2),
         {"cut short " + At(big.size() - big.size() / 2)},
         false},
        {"CheckValueCutOff", Cut(sound, 4), {"stops " + At(n - 4), "cut short, or N = 30"}, false},
        {"FlippedCheckValue", Flip(sound, n - 1), {"incorrect data check", At(n)}, false},
        {"FlippedHeader", Flip(sound, 5), {"the zlib stream " + At(4) + " is damaged"}, false},
        // The launcher stops at any tag but 1, 2 and 4 and takes what came before: the bytes
        // after it, records or not, are never unpacked.
        {"UnknownTagBeforeARecord",
         MakeArchive(After(RecordStream().End(7).File("b", "x").End(3)).bytes()),
         {"unknown tag 7 at stream offset 12 is followed by 12 more bytes"},
         true},
        {"UnknownTagBeforeJunk",
         MakeArchive(RecordStream(SoundRecords()).End(0).Text("junk").bytes()),
         {"unknown tag 0 at stream offset 29 is followed by 4 more bytes"},
         true},
        {"EndRecordBeforeARecord",
         MakeArchive(After(RecordStream().End(3).Folder("d").EndFolder().End(3)).bytes()),
         {"end record at stream offset 12 is followed by 8 more bytes"},
         true},
        {"EndRecordBeforeOneByte",
         MakeArchive(RecordStream(SoundRecords()).End(3).End(3).bytes()),
         {"end record at stream offset 29 is followed by 1 more byte of"},
         true},
        // The launcher makes no folder where the file is; the folder's files fail.
        {"FileThenFolderOfThatName",
         MakeArchive(After(RecordStream().Folder("a").File("b", "x").EndFolder().End()).bytes()),
         {"folder record at stream offset 12 'a'", "file record at stream offset 0"},
         false},
        // Quietly: mkdir finds something of that name and the empty folder counts as made.
        {"FileThenEmptyFolderOfThatName",
         MakeArchive(After(RecordStream().Folder("a").EndFolder().End()).bytes()),
         {"folder record at stream offset 12 'a'", "file record at stream offset 0"},
         true},
        {"FolderThenFileOfThatName",
         MakeArchive(After(RecordStream().Folder("d").EndFolder().File("d", "x").End()).bytes()),
         {"file record at stream offset 19 'd'", "folder record at stream offset 12"},
         false},
        // The folder is closed and opened again between the two.
        {"FileThenFolderOfThatNameInAReopenedFolder",
         MakeArchive(RecordStream()
                         .Folder("d")
                         .File("x", "1")
                         .EndFolder()
                         .Folder("d")
                         .Folder("x")
                         .File("y", "2")
                         .End()
                         .bytes()),
         {"folder record at stream offset 24 'd\\x'", "file record at stream offset 6"},
         false},
        // Names that Windows takes for a stream, a device or another name: the walk refuses
        // them on both back ends.
        {"ColonName",
         MakeArchive(After(RecordStream().File("a:b", "x").End()).bytes()),
         {"file record at stream offset 12 with the name 'a:b'", "stream of another file"},
         false},
        {"DeviceName",
         MakeArchive(After(RecordStream().Folder("Con.txt").EndFolder().End()).bytes()),
         {"folder record at stream offset 12 with the name 'Con.txt'", "device name"},
         false},
        {"NameEndingInADot",
         MakeArchive(After(RecordStream().File("b.", "x").End()).bytes()),
         {"file record at stream offset 12 with the name 'b.'", "ends in a dot"},
         false},
        {"ControlByteName",
         MakeArchive(After(RecordStream().File("b\x01", "x").End()).bytes()),
         {"file record at stream offset 12 with the name 'b\\x01'", "control character"},
         false},
        // What only Windows cannot make: the Linux launcher unpacks both names, and long paths.
        {"FilesDifferingOnlyInCase",
         MakeArchive(After(RecordStream().File("A", "x").End()).bytes()),
         {"file record at stream offset 12 'A'", "file record at stream offset 0 'a'",
          "differs only in case"},
         true},
        {"FolderDifferingOnlyInCaseFromAFile",
         MakeArchive(After(RecordStream().Folder("A").File("b", "x").EndFolder().End()).bytes()),
         {"folder record at stream offset 12 'A'", "file record at stream offset 0 'a'",
          "differs only in case"},
         true},
        {"RomanianFoldersDifferingOnlyInCase",
         MakeArchive(RecordStream()
                         .Folder("\xc8\x98")
                         .EndFolder()
                         .Folder("\xc8\x99")
                         .File("b", "x")
                         .End()
                         .bytes()),
         {"folder record at stream offset 8 '\xc8\x99'", "folder record at stream offset 0",
          "differs only in case"},
         true},
        // Below c:\windows\temp\_velmora_tmp_\ (30 characters).
        {"FilePathOf260Characters",
         MakeArchive(After(RecordStream().File(std::string(230, 'f'), "x").End()).bytes()),
         {"file record at stream offset 12 'fff",
          "below c:\\windows\\temp\\_velmora_tmp_\\ its path would be 260 bytes long",
          "files of at most 259"},
         true},
        {"NestedFilePathOf260Characters",
         MakeArchive(
             After(RecordStream().Folder("d").File(std::string(228, 'f'), "x").End()).bytes()),
         {"file record at stream offset 18 'd\\fff", "260 bytes long"},
         true},
        // Under the launcher's UTF-8 code page its 260-byte buffers hold bytes: 115 letters of
        // two bytes are 260 bytes.
        {"FilePathOf260BytesIn145Characters",
         MakeArchive(After(RecordStream().File(Repeated("\xc8\x98", 115), "x").End()).bytes()),
         {"file record at stream offset 12 '\xc8\x98",
          "below c:\\windows\\temp\\_velmora_tmp_\\ its path would be 260 bytes long"},
         true},
        {"FolderPathOf248Characters",
         MakeArchive(After(RecordStream().Folder(std::string(218, 'd')).EndFolder().End()).bytes()),
         {"folder record at stream offset 12 'ddd", "248 bytes long", "folders of at most 247"},
         true},
        // The unpacker walks what the stream delivered; the packing rules want N exact.
        {"NTooLarge",
         MakeArchive(RecordStream(SoundRecords()).End(3).bytes(), 40),
         {"N = 40 " + At(0) + " is too large", "holds 30 bytes"},
         true},
    };
}

void WriteAndVerify(const Bytes& archive, const std::string& path, RunResult& result) {
    WriteBytes(path, archive);
    result = RunPack({"verify", path});
}

bool UnpackerTakes(const Bytes& archive, const std::string& folder) {
    testsupport::UseArchive(archive);
    const XDriveMapping mapping = {"x:", folder.c_str()};
    XSetDriveTable(&mapping, 1);
    testsupport::MessageBoxRecorder boxes; // "Cannot create" when one of two names fails
    CXResUnpacker unpacker;
    unpacker.m_pszResType = "FILES";
    unpacker.m_nArchiveId = 131;
    unpacker.m_nLanguageId = 132;
    bool bTaken = unpacker.Unpack("x:\\");
    unpacker.Cleanup();
    XResetDriveTable();
    XUseOwnExecutable();
    return bTaken;
}

class DamagedArchive : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(DamagedArchive, VerifyNamesTheFaultAndItsOffset) {
    TempDir dir;
    RunResult result;
    WriteAndVerify(GetParam().archive, dir / "a.bin", result);

    EXPECT_EQ(result.nExit, 1);
    for (const std::string& text : GetParam().mustSay)
        EXPECT_NE(result.strErr.find(text), std::string::npos) << result.strErr;
}

TEST_P(DamagedArchive, TheLaunchersUnpackerAgreesAndLeavesNothing) {
    TempDir dir;

    EXPECT_EQ(UnpackerTakes(GetParam().archive, dir / "unpack"), GetParam().bUnpackerTakesIt);
    EXPECT_TRUE(testsupport::ListTree(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(VerifyCommand, DamagedArchive, ::testing::ValuesIn(DamagedArchives()),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(VerifyCommand, SoundArchivesPass) {
    std::vector<Bytes> sound = {
        Sound(),
        MakeArchive(Bytes{3}),
        // Every tag but 1, 2 and 4 ends the archive as the last byte of the stream.
        MakeArchive(RecordStream(SoundRecords()).End(0).bytes()),
        MakeArchive(RecordStream(SoundRecords()).End(5).bytes()),
        MakeArchive(RecordStream(SoundRecords()).End(255).bytes()),
        // Folders left open at the end record.
        MakeArchive(RecordStream().Folder("d").Folder("e").End(3).bytes()),
        // One name twice as the same kind: the later file overwrites, the folders merge; the
        // same name in another folder is another path.
        MakeArchive(RecordStream()
                        .File("a", "1")
                        .File("a", "2")
                        .Folder("d")
                        .Folder("a")
                        .EndFolder()
                        .EndFolder()
                        .Folder("d")
                        .File("b", "3")
                        .End(3)
                        .bytes()),
        // The longest paths Windows makes; names that differ in more than case.
        MakeArchive(RecordStream()
                        .File(std::string(229, 'f'), "")
                        .Folder(std::string(217, 'd'))
                        .File(std::string(11, 'g'), "")
                        .EndFolder()
                        .File("\xc8\x98"
                              "a",
                              "")
                        .File("\xc8\x98"
                              "b",
                              "")
                        .File("e", "")
                        .File("\xc3\xa9", "")
                        .End(3)
                        .bytes()),
    };
    Bytes trailing = Sound();
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'}); // after the zlib stream: ignored
    sound.push_back(trailing);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        TempDir dir;
        RunResult result;
        WriteAndVerify(sound[i], dir / "a.bin", result);
        EXPECT_EQ(result.nExit, 0) << "case " << i << ": " << result.strErr;
        EXPECT_NE(result.strOut.find("sound archive"), std::string::npos);
        EXPECT_TRUE(UnpackerTakes(sound[i], dir / "unpack")) << "case " << i;
    }
}

Bytes Launcher(const std::vector<restable::Item>& items) {
    Bytes launcher = ToBytes("\x7f"
                             "ELF stub bytes");
    Bytes appended;
    std::string strError;
    EXPECT_TRUE(restable::Build(launcher.size(), items, appended, strError)) << strError;
    launcher.insert(launcher.end(), appended.begin(), appended.end());
    return launcher;
}

TEST(VerifyCommand, LauncherFaultsNameTheirFileOffset) {
    TempDir dir;
    const Bytes damaged = Cut(Sound(), 4);
    Bytes launcher = Launcher({{"FILES", 132, ToBytes("en")}, {"FILES", 131, damaged}});
    const std::size_t nArchiveAt = 15 + 2; // the stub, then the language
    Bytes noArchive = Launcher({{"FILES", 132, ToBytes("en")}});
    Bytes badTable = Launcher({{"FILES", 131, Sound()}});
    badTable[badTable.size() - 24 + 8] ^= 0x01; // the directory offset

    RunResult damagedResult;
    RunResult noArchiveResult;
    RunResult badTableResult;
    WriteAndVerify(launcher, dir / "damaged", damagedResult);
    WriteAndVerify(noArchive, dir / "none", noArchiveResult);
    WriteAndVerify(badTable, dir / "table", badTableResult);

    EXPECT_EQ(damagedResult.nExit, 1);
    EXPECT_NE(damagedResult.strErr.find("the zlib stream " + At(nArchiveAt + 4) + " stops " +
                                        At(nArchiveAt + damaged.size())),
              std::string::npos)
        << damagedResult.strErr;
    EXPECT_EQ(noArchiveResult.nExit, 1);
    EXPECT_NE(noArchiveResult.strErr.find("no archive resource \"FILES\" 131"), std::string::npos);
    EXPECT_EQ(badTableResult.nExit, 1);
    EXPECT_NE(badTableResult.strErr.find("resource table is not sound"), std::string::npos);
    EXPECT_NE(badTableResult.strErr.find("at file offset"), std::string::npos);
}

TEST(VerifyCommand, SoundLauncherPasses) {
    TempDir dir;
    RunResult result;
    WriteAndVerify(Launcher({{"FILES", 131, Sound()}, {"FILES", 132, ToBytes("ro")}}),
                   dir / "launcher", result);

    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_NE(result.strOut.find("sound launcher (2 resources)"), std::string::npos);
    EXPECT_NE(result.strOut.find("archive at file offset 15"), std::string::npos) << result.strOut;
}

TEST(VerifyCommand, MissingFileIsAnIoError) {
    TempDir dir;
    RunResult result = RunPack({"verify", dir / "missing"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find(dir / "missing"), std::string::npos);
}

} // namespace

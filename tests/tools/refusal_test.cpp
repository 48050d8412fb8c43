// Trees the launcher could not unpack are refused with their path, and nothing is written.
#include "pack_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct RefusalCase {
    const char* pszName;
    // Spoils the sound tree at root; returns the text the message must hold (the path).
    std::function<std::string(const std::string& root)> spoil;
    int nExit;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.pszName;
}

std::string SparseFile(const std::string& path, std::uintmax_t nSize) {
    { std::ofstream(path, std::ios::binary); }
    fs::resize_file(path, nSize);
    return path;
}

// Root reads whatever the permissions say; the test then has nothing to show.
bool StillReadable(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        fs::directory_iterator it(path, ec);
        return !ec;
    }
    return std::ifstream(path, std::ios::binary).is_open();
}

const RefusalCase kRefusals[] = {
    {"BackslashInFileName",
     [](const std::string& root) {
         WriteFile(root + "/doc_en/a\\b.txt", "x");
         return root + "/doc_en/a\\b.txt";
     },
     1},
    {"BackslashInFolderName",
     [](const std::string& root) {
         fs::create_directory(root + "/server/x\\y");
         return root + "/server/x\\y";
     },
     1},
    {"NameNotUtf8",
     [](const std::string& root) {
         WriteFile(root + "/doc_en/\xff.txt", "x");
         return root + "/doc_en/\\xFF.txt";
     },
     1},
    // Windows would write a stream of "a", open a device, or drop the ending dot.
    {"ColonInFileName",
     [](const std::string& root) {
         WriteFile(root + "/doc_en/a:b", "x");
         return root + "/doc_en/a:b";
     },
     1},
    {"DeviceNameWithExtension",
     [](const std::string& root) {
         WriteFile(root + "/server/Con.txt", "x");
         return root + "/server/Con.txt";
     },
     1},
    {"DeviceNameAsFolder",
     [](const std::string& root) {
         fs::create_directory(root + "/lpt1");
         return root + "/lpt1";
     },
     1},
    {"FolderNameEndingInADot",
     [](const std::string& root) {
         fs::create_directory(root + "/server/bin/v2.");
         return root + "/server/bin/v2.";
     },
     1},
    {"FileNameEndingInASpace",
     [](const std::string& root) {
         WriteFile(root + "/setup.exe ", "x");
         return root + "/setup.exe ";
     },
     1},
    {"WildcardInFileName",
     [](const std::string& root) {
         WriteFile(root + "/what?.txt", "x");
         return root + "/what?.txt";
     },
     1},
    {"ControlByteInFileName",
     [](const std::string& root) {
         WriteFile(root + "/a\tb", "x");
         return root + "/a\\x09b";
     },
     1},
    // On Windows the one would overwrite the other, or a file and a folder could not both be.
    {"TwoFilesDifferingOnlyInCase",
     [](const std::string& root) {
         WriteFile(root + "/Setup.EXE", "x");
         return root + "/Setup.EXE";
     },
     1},
    {"FileAndFolderDifferingOnlyInCase",
     [](const std::string& root) {
         WriteFile(root + "/server/BIN", "x");
         return root + "/server/BIN";
     },
     1},
    {"RomanianNamesDifferingOnlyInCase",
     [](const std::string& root) {
         WriteFile(root + "/doc_en/\xc8\x98tefan.txt", "x");
         WriteFile(root + "/doc_en/\xc8\x99tefan.txt", "x");
         return root + "/doc_en/\xc8\x98tefan.txt";
     },
     1},
    // Below c:\windows\temp\_velmora_tmp_\ (30 characters): 30 + 230 = 260.
    {"FilePathOf260Characters",
     [](const std::string& root) {
         const std::string path = root + "/" + std::string(230, 'f');
         WriteFile(path, "x");
         return path;
     },
     1},
    {"NestedFilePathOf260Characters",
     [](const std::string& root) {
         fs::create_directories(root + "/server/" + std::string(200, 'd'));
         const std::string path =
             root + "/server/" + std::string(200, 'd') + "/" + std::string(22, 'f');
         WriteFile(path, "x");
         return path;
     },
     1},
    // 30 + 218 = 248: CreateDirectory keeps 12 characters of MAX_PATH for an 8.3 name.
    {"FolderPathOf248Characters",
     [](const std::string& root) {
         const std::string path = root + "/" + std::string(218, 'd');
         fs::create_directory(path);
         return path;
     },
     1},
    {"SymbolicLinkToFile",
     [](const std::string& root) {
         fs::create_symlink("setup.exe", root + "/link.exe");
         return root + "/link.exe";
     },
     1},
    {"SymbolicLinkToFolder",
     [](const std::string& root) {
         fs::create_directory_symlink("../doc_en", root + "/server/docs");
         return root + "/server/docs";
     },
     1},
    {"DanglingSymbolicLink",
     [](const std::string& root) {
         fs::create_symlink("nowhere", root + "/server/bin/gone");
         return root + "/server/bin/gone";
     },
     1},
    {"NamedPipe",
     [](const std::string& root) {
         std::string path = root + "/server/pipe";
         EXPECT_EQ(std::system(("mkfifo '" + path + "'").c_str()), 0);
         return path;
     },
     1},
    {"FileLargerThanTheLauncherTakes",
     [](const std::string& root) { return SparseFile(root + "/server/huge", 0x80000000u); }, 1},
    {"TreeLargerThanTheLauncherTakes",
     [](const std::string& root) {
         SparseFile(root + "/server/half1", 0x40000000u);
         SparseFile(root + "/server/half2", 0x40000000u);
         return root + "'";
     },
     1},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesThePathAndWritesNothing) {
    TempDir dir;
    const std::string root = dir / "tree";
    MakeSampleTree(root);
    const std::string strPath = GetParam().spoil(root);
    const std::string out = dir / "out.bin";

    RunResult result = RunPack({"archive", root, "-o", out});

    EXPECT_EQ(result.nExit, GetParam().nExit);
    EXPECT_NE(result.strErr.find(strPath), std::string::npos) << result.strErr;
    EXPECT_TRUE(result.strOut.empty());
    EXPECT_FALSE(testsupport::Exists(out));
    EXPECT_TRUE(TemporaryLeftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(ArchiveCommand, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(ArchiveCommand, RefusesAnUnreadableFileOrFolder) {
    for (const char* pszEntry : {"doc_en/Velmora - Product info.pdf", "server/bin"}) {
        TempDir dir;
        const std::string root = dir / "tree";
        MakeSampleTree(root);
        const std::string path = root + "/" + pszEntry;
        fs::permissions(path, fs::perms::none);
        if (StillReadable(path)) {
            fs::permissions(path, fs::perms::owner_all);
            GTEST_SKIP() << "permissions do not keep this user out (root)";
        }

        RunResult result = RunPack({"archive", root, "-o", dir / "out.bin"});

        fs::permissions(path, fs::perms::owner_all);
        EXPECT_EQ(result.nExit, 3) << pszEntry;
        EXPECT_NE(result.strErr.find(path), std::string::npos) << result.strErr;
        EXPECT_FALSE(testsupport::Exists(dir / "out.bin"));
    }
}

TEST(ArchiveCommand, RefusesASourceThatIsNoFolder) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    RunResult notFolder = RunPack({"archive", dir / "file", "-o", dir / "out.bin"});
    RunResult missing = RunPack({"archive", dir / "missing", "-o", dir / "out.bin"});

    EXPECT_EQ(notFolder.nExit, 1);
    EXPECT_NE(notFolder.strErr.find(dir / "file"), std::string::npos);
    EXPECT_EQ(missing.nExit, 3);
    EXPECT_NE(missing.strErr.find(dir / "missing"), std::string::npos);
    EXPECT_FALSE(testsupport::Exists(dir / "out.bin"));
}

TEST(ArchiveCommand, OutputIntoAMissingFolderFailsAsAnIoError) {
    TempDir dir;
    MakeSampleTree(dir / "tree");

    RunResult result = RunPack({"archive", dir / "tree", "-o", dir / "no/such/out.bin"});

    EXPECT_EQ(result.nExit, 3);
    EXPECT_NE(result.strErr.find(dir / "no/such/out.bin"), std::string::npos) << result.strErr;
}

} // namespace

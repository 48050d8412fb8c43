/*
 * Checks how resources are found and read in a module file and how the module's own file name is
 * reported, using small fake modules written to a temporary folder. A module here is an eight-byte
 * stub, optionally followed by a resource table that restable::Build makes. The calls that take a
 * null module handle work on a current module chosen beforehand, so a test selects a file first
 * and the fixture puts the own executable back afterwards. The later tests use a 300-byte path,
 * which a 260-byte name buffer cannot hold, to check that the shortened name still leads to the
 * own module and not to another file at that path.
 */
#include "platform/resources.h"
#include "platform/restable.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using testsupport::TempDir;

// Returns the path of the file written. Without a table the file is just the eight stub bytes,
// which tests use as a readable module that has no resources.
std::string WriteModule(const TempDir& dir, const std::string& name, bool bWithTable) {
    std::vector<unsigned char> file = {0x7f, 'E', 'L', 'F', 0, 0, 0, 0};
    if (bWithTable) {
        std::vector<restable::Item> items = {{"FILES", 131, {'z', 'i', 'p'}},
                                             {"FILES", 132, {'r', 'o'}}};
        std::vector<unsigned char> table;
        std::string strError;
        // Build is told the size of what precedes the table, 8 here, so the table has to be
        // appended directly after it with nothing added in between.
        EXPECT_TRUE(restable::Build(file.size(), items, table, strError));
        file.insert(file.end(), table.begin(), table.end());
    }
    const std::string path = dir / name;
    testsupport::WriteFile(path, std::string(file.begin(), file.end()));
    return path;
}

class OwnModule : public ::testing::Test {
  protected:
    // The chosen module is state shared by the whole process. Without this reset a later test
    // would still look in a file from this test's temporary folder.
    void TearDown() override { XUseOwnExecutable(); }
    TempDir m_dir;
};

TEST_F(OwnModule, FindsResourcesInPlaceByTypeAndId) {
    const std::string path = WriteModule(m_dir, "with table", true);
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(132), "FILES");
    ASSERT_NE(hRes, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, hRes), 2u);
    const void* p = LockResource(LoadResource(nullptr, hRes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "ro", 2), 0);
    // The type was stored as "FILES", so a hit for "files" shows that the case of the type name
    // does not matter.
    EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "files"), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(133), "FILES"), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "IMG"), nullptr);
    // A failed find gives null, and passing that on must yield null and size 0, so callers may
    // chain the calls.
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST_F(OwnModule, AFileWithoutTableHasNoResources) {
    const std::string path = WriteModule(m_dir, "stub", false);
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "FILES"), nullptr);
    // The stub above is accepted although it has no table; only a file that cannot be opened makes
    // the selection fail.
    EXPECT_FALSE(XUseModuleFile((m_dir / "missing").c_str()));
}

// The whole file is the one resource, table or not: a launcher mapped so is just bytes.
TEST_F(OwnModule, AFileAsOneResourceIsAllOfItsBytesInPlace) {
    const std::string launcher = WriteModule(m_dir, "with table", true);
    const std::string empty = m_dir / "empty";
    testsupport::WriteFile(empty, "");
    // The empty file is the edge case: its resource has size 0, yet both the handle and the data
    // pointer must be non-null, so that empty differs from not found.
    for (const std::string& path : {launcher, empty}) {
        ASSERT_TRUE(XUseFileAsResource(path.c_str(), "FILES", 131)) << path;
        HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(131), "files");
        ASSERT_NE(hRes, nullptr) << path;
        const std::string bytes = testsupport::ReadFile(path);
        ASSERT_EQ(SizeofResource(nullptr, hRes), bytes.size()) << path;
        const void* p = LockResource(LoadResource(nullptr, hRes));
        ASSERT_NE(p, nullptr) << path;
        EXPECT_EQ(std::memcmp(p, bytes.data(), bytes.size()), 0) << path;
        EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(132), "FILES"), nullptr) << path;
        char szName[512];
        EXPECT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), path.size()) << path;
    }
    EXPECT_FALSE(XUseFileAsResource((m_dir / "missing").c_str(), "FILES", 131));
    EXPECT_FALSE(XUseFileAsResource(m_dir.path().c_str(), "FILES", 131)) << "a folder";
}

TEST_F(OwnModule, ModuleFileNameIsCutToTheBuffer) {
    const std::string path = WriteModule(m_dir, "name with spaces", true);
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
    char szName[260];
    EXPECT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), path.size());
    EXPECT_EQ(path, szName);
    char szShort[5];
    // A name that does not fit returns the buffer size, not the name's length: with 5 bytes that
    // is four characters and the terminator, and the result 5.
    EXPECT_EQ(GetModuleFileNameA(nullptr, szShort, sizeof szShort), 5u);
    EXPECT_EQ(std::string(szShort), path.substr(0, 4));
}

TEST_F(OwnModule, OwnExecutableIsTheDefault) {
    XUseOwnExecutable();
    char szName[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, szName, sizeof szName), 0u);
    EXPECT_NE(std::strstr(szName, "platform_tests"), nullptr) << szName;
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "FILES"), nullptr);
}

TEST_F(OwnModule, ReadsAResourceOfAnyModuleFile) {
    const std::string path = WriteModule(m_dir, "other", true);
    std::vector<unsigned char> data;
    std::string strError;
    ASSERT_TRUE(XReadModuleResource(path.c_str(), "FILES", 131, data, strError)) << strError;
    EXPECT_EQ(std::string(data.begin(), data.end()), "zip");
    EXPECT_FALSE(XReadModuleResource(path.c_str(), "IMG", 129, data, strError));
    EXPECT_NE(strError.find("no resource"), std::string::npos);
    const std::string stub = WriteModule(m_dir, "stub", false);
    EXPECT_FALSE(XReadModuleResource(stub.c_str(), "FILES", 131, data, strError));
    EXPECT_FALSE(XReadModuleResource((m_dir / "nope").c_str(), "FILES", 131, data, strError));
    // The text checked here is from the last call, the missing file; a module that lacks the
    // resource reports "no resource" instead.
    EXPECT_NE(strError.find("cannot read"), std::string::npos);
}

// A module whose picture 129 holds the given bytes.
void WritePictureModule(const std::string& path, const std::string& strPicture) {
    std::vector<unsigned char> file = {0x7f, 'E', 'L', 'F', 0, 0, 0, 0};
    std::vector<unsigned char> table;
    std::string strError;
    EXPECT_TRUE(restable::Build(file.size(), {{"IMG", 129, {strPicture.begin(), strPicture.end()}}},
                                table, strError));
    file.insert(file.end(), table.begin(), table.end());
    testsupport::WriteFile(path, std::string(file.begin(), file.end()));
}

// Gives the picture's bytes as text, or "(failed)", which matches none of the pictures written
// here, so a failed read shows up as a plain mismatch.
std::string PictureOf(const std::string& path, std::string* pstrError = nullptr) {
    std::vector<unsigned char> data;
    std::string strError;
    if (!XReadNamedModuleResource(path.c_str(), "IMG", 129, data, strError)) {
        if (pstrError)
            *pstrError = strError;
        return "(failed)";
    }
    return std::string(data.begin(), data.end());
}

// The own module at a path of 300 bytes, nested folders, whose module file name a 260-byte
// buffer cuts inside the last name; other module files at the cut-short paths.
class LongModulePath : public OwnModule {
  protected:
    void SetUp() override {
        std::string strFolder = m_dir.path();
        // Each round adds a slash and at most 60 characters, so no single folder name gets too
        // long. From a 20-byte start the length goes 81, 142, 201; the loop ends at 200 or 201
        // unless the temporary path was longer already.
        while (strFolder.size() < 200)
            strFolder += "/" + std::string(std::min<std::size_t>(60, 200 - strFolder.size()), 'f');
        std::filesystem::create_directories(strFolder);
        // The 1 taken off is for the slash: after a 201-byte folder the name has 98 characters,
        // 300 in all.
        m_strOwn = strFolder + "/" + std::string(300 - strFolder.size() - 1, 's');
        ASSERT_EQ(m_strOwn.size(), 300u);
        // 259 characters are what a 260-byte buffer holds beside its terminator. The cut falls
        // after the last slash, so the decoy can exist as a file in the same folder.
        m_strCut = m_strOwn.substr(0, 259);
        m_strShorter = m_strOwn.substr(0, 250);
        WritePictureModule(m_strOwn, "own picture");
        WritePictureModule(m_strCut, "decoy at the cut name");
        WritePictureModule(m_strShorter, "another module");
        ASSERT_TRUE(XUseModuleFile(m_strOwn.c_str()));
    }

    std::string m_strOwn;
    std::string m_strCut;
    std::string m_strShorter;
};

TEST_F(LongModulePath, TheCutNameIsTheOwnModulesOnceItWasGiven) {
    // This must come before GetModuleFileNameA: until the cut name has been handed out, it means
    // only the decoy file at that path.
    EXPECT_FALSE(XIsOwnModuleName(m_strCut.c_str()));

    char szName[260];
    ASSERT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), sizeof szName);

    EXPECT_EQ(std::string(szName), m_strCut);
    EXPECT_TRUE(XIsOwnModuleName(szName));
    EXPECT_TRUE(XIsOwnModuleName(m_strOwn.c_str()));
    EXPECT_FALSE(XIsOwnModuleName(m_strShorter.c_str()));
    // Being a beginning of the own path is not enough, as the 250-byte name and "/" show, and
    // neither is beginning with the cut name, as here.
    EXPECT_FALSE(XIsOwnModuleName((m_strCut + "x").c_str()));
    EXPECT_FALSE(XIsOwnModuleName("/"));
    EXPECT_FALSE(XIsOwnModuleName(""));
}

TEST_F(LongModulePath, EveryNameReadsTheModuleItNames) {
    char szName[260];
    ASSERT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), sizeof szName);
    const testsupport::TempDir other;
    WritePictureModule(other / "other", "other module");
    const struct {
        std::string strPath;
        const char* pszPicture;
    } cases[] = {
        {m_strOwn, "own picture"},
        {szName, "own picture"},          // not the decoy that has the name
        {m_strShorter, "another module"}, // a name never given is another file's
        {other / "other", "other module"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureOf(c.strPath), c.pszPicture) << c.strPath.size() << " bytes";
}

TEST_F(LongModulePath, TheOwnModuleIsReadFromItsImageNotFromThePathAgain) {
    char szName[260];
    ASSERT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), sizeof szName);
    WritePictureModule(m_dir / "replacement", "replacement");
    // The rename puts a different file at the own path, and the removal takes the decoy away, so
    // neither name can give "own picture" by being opened again.
    std::filesystem::rename(m_dir / "replacement", m_strOwn);
    std::filesystem::remove(m_strCut);

    EXPECT_EQ(PictureOf(m_strOwn), "own picture");
    EXPECT_EQ(PictureOf(szName), "own picture");
    std::string strError;
    std::vector<unsigned char> data;
    // An id the own module lacks is reported as a missing resource, although no file exists at the
    // cut name any more; the lookup stays with the loaded module.
    EXPECT_FALSE(XReadNamedModuleResource(szName, "IMG", 130, data, strError));
    EXPECT_NE(strError.find("no resource IMG 130"), std::string::npos) << strError;
}

} // namespace

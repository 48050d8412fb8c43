#include "platform/resources.h"
#include "platform/restable.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testsupport::TempDir;

std::string WriteModule(const TempDir& dir, const std::string& name, bool bWithTable) {
    std::vector<unsigned char> file = {0x7f, 'E', 'L', 'F', 0, 0, 0, 0};
    if (bWithTable) {
        std::vector<restable::Item> items = {{"FILES", 131, {'z', 'i', 'p'}},
                                             {"FILES", 132, {'r', 'o'}}};
        std::vector<unsigned char> table;
        std::string strError;
        EXPECT_TRUE(restable::Build(file.size(), items, table, strError));
        file.insert(file.end(), table.begin(), table.end());
    }
    const std::string path = dir / name;
    testsupport::WriteFile(path, std::string(file.begin(), file.end()));
    return path;
}

class OwnModule : public ::testing::Test {
  protected:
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
    EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "files"), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(133), "FILES"), nullptr);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "IMG"), nullptr);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}

TEST_F(OwnModule, AFileWithoutTableHasNoResources) {
    const std::string path = WriteModule(m_dir, "stub", false);
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(131), "FILES"), nullptr);
    EXPECT_FALSE(XUseModuleFile((m_dir / "missing").c_str()));
}

TEST_F(OwnModule, ModuleFileNameIsCutToTheBuffer) {
    const std::string path = WriteModule(m_dir, "name with spaces", true);
    ASSERT_TRUE(XUseModuleFile(path.c_str()));
    char szName[260];
    EXPECT_EQ(GetModuleFileNameA(nullptr, szName, sizeof szName), path.size());
    EXPECT_EQ(path, szName);
    char szShort[5];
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
    EXPECT_NE(strError.find("cannot read"), std::string::npos);
}

} // namespace

// The own module's real resources, as windres links them: the calls the payload makes.
#include "payload/resunpacker.h"
#include "platform/resources.h"

#include "winsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Looks up resources in the running test program and compares them with known contents, first by
// direct Win32 calls and then through CXResUnpacker. ReadOwnResource turns find, load, lock and
// size into one string, and its markers tell an absent resource from one that cannot be loaded.
// The resource tests call XUseOwnExecutable before any lookup.
std::string ReadOwnResource(const char* pszType, int nId) {
    HRSRC hRes = FindResourceA(nullptr, MAKEINTRESOURCEA(nId), pszType);
    if (!hRes)
        return "<none>";
    HGLOBAL hData = LoadResource(nullptr, hRes);
    const char* p = static_cast<const char*>(LockResource(hData));
    // Resource data carries no terminating null, so the length comes from SizeofResource: "en" is
    // two bytes.
    return p ? std::string(p, SizeofResource(nullptr, hRes)) : "<unloadable>";
}

TEST(OwnModule, ResourcesAreFoundByTypeNameAndIdAlone) {
    XUseOwnExecutable();
    EXPECT_EQ(ReadOwnResource("FILES", 132), "en");
    EXPECT_EQ(ReadOwnResource("files", 132), "en");
    EXPECT_EQ(ReadOwnResource("BLOB", 140), "abcd");
    // Id 131 is absent here, which is why LoadArchive gives null in the next test.
    EXPECT_EQ(ReadOwnResource("FILES", 131), "<none>");
    EXPECT_EQ(ReadOwnResource("IMG", 132), "<none>");
}

TEST(OwnModule, TheLanguageComesFromTheRealResource) {
    XUseOwnExecutable();
    CXResUnpacker unpacker;
    unpacker.m_pszResType = "FILES";
    unpacker.m_nLanguageId = 132;
    unpacker.m_nArchiveId = 131;
    CXString strLanguage;
    ASSERT_TRUE(unpacker.ReadLanguage(strLanguage));
    EXPECT_STREQ(strLanguage, "en");
    EXPECT_EQ(unpacker.LoadArchive(), nullptr) << "no archive among the real resources";
}

TEST(OwnModule, TheModuleFileNameIsTheProgram) {
    char szPath[260];
    const DWORD n = GetModuleFileNameA(nullptr, szPath, sizeof szPath);
    ASSERT_GT(n, 4u);
    // n leaves out the terminating null, so this points at the last four characters.
    EXPECT_EQ(_stricmp(szPath + n - 4, ".exe"), 0) << szPath;
}

} // namespace

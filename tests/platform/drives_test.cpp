/*
 * Checks the table that turns DOS paths into POSIX paths and back. A test either installs its own
 * table or sets environment variables and resets the table to its defaults, then looks at what
 * paths become. The table is shared by the whole process, so the fixture resets it after each
 * test. The defaults follow the environment as it is at a reset, so a changed variable needs
 * another reset before it is checked.
 */
#include "platform/crt.h"
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class DriveTable : public ::testing::Test {
  protected:
    void TearDown() override { XResetDriveTable(); }
};

TEST_F(DriveTable, MapsLongestPrefixFirstWithoutCase) {
    // The short c: entry comes before the longer one, and their letter case differs, so neither
    // table order nor case may decide the match. One folder ends in a slash and one does not; the
    // results must have single slashes either way.
    const XDriveMapping table[] = {
        {"c:", "/run/user/7"},
        {"C:\\Windows\\Temp", "/var/tmp/"},
        {"d:", nullptr},
        {"x:", "/"},
    };
    XSetDriveTable(table, 4);
    // A prefix has to end at a path separator: windows\tempest is not under windows\temp and falls
    // back to c:. The part after the prefix keeps its case, as in Doc_EN. A drive listed with a
    // null folder and one not listed fail alike.
    struct Case {
        const char* pszDos;
        bool bMapped;
        const char* pszPosix;
    } cases[] = {
        {"c:\\windows\\temp\\_velmora_tmp_\\", true, "/var/tmp/_velmora_tmp_/"},
        {"C:\\WINDOWS\\TEMP\\Doc_EN\\A b.pdf", true, "/var/tmp/Doc_EN/A b.pdf"},
        {"c:\\windows\\temp", true, "/var/tmp"},
        {"c:\\windows\\tempest\\x", true, "/run/user/7/windows/tempest/x"},
        {"c:\\_velmora_tmp_\\setup.exe", true, "/run/user/7/_velmora_tmp_/setup.exe"},
        {"c:", true, "/run/user/7"},
        {"d:\\_velmora_tmp_\\", false, ""},
        {"e:\\_velmora_tmp_\\", false, ""},
        {"x:\\a\\b", true, "/a/b"},
        {"/already/posix", true, "/already/posix"},
    };
    for (const Case& c : cases) {
        std::string strPosix;
        EXPECT_EQ(XMapDosPath(c.pszDos, strPosix), c.bMapped) << c.pszDos;
        // For an unmapped path the output string is not compared; the empty entries in the table
        // are just fillers.
        if (c.bMapped) {
            EXPECT_EQ(strPosix, c.pszPosix) << c.pszDos;
        }
    }
}

TEST_F(DriveTable, UnmapsPosixPathsUnderAMappedFolder) {
    // One folder lies inside the other, so /run/user/7/tmp matches both entries and the longer one
    // must win on the way back too.
    const XDriveMapping table[] = {{"c:", "/run/user/7"}, {"c:\\windows\\temp", "/run/user/7/tmp"}};
    XSetDriveTable(table, 2);
    std::string strDos;
    ASSERT_TRUE(XUnmapPosixPath("/run/user/7/tmp/_velmora_tmp_", strDos));
    EXPECT_EQ(strDos, "c:\\windows\\temp\\_velmora_tmp_");
    ASSERT_TRUE(XUnmapPosixPath("/run/user/7", strDos));
    // The bare root of a drive gets its backslash, since "c:" alone would not name the root folder
    // in DOS terms.
    EXPECT_EQ(strDos, "c:\\");
    // Shares its leading characters with /run/user/7 but is a different folder, so a plain text
    // prefix is not enough.
    EXPECT_FALSE(XUnmapPosixPath("/run/user/70", strDos));
    EXPECT_FALSE(XUnmapPosixPath("/home/u", strDos));
}

// Messages name a path where the user finds it; a path the table cannot map stays as it is.
TEST_F(DriveTable, ShowsAPathInItsMappedForm) {
    // c: itself is unmapped while a folder below it is mapped, so the two paths on the same drive
    // are shown differently.
    const XDriveMapping table[] = {{"c:\\windows\\temp", "/tmp"}, {"c:", nullptr}};
    XSetDriveTable(table, 2);
    EXPECT_EQ(XPathAsShown("c:\\windows\\temp\\_velmora_tmp_\\setup.exe"),
              "/tmp/_velmora_tmp_/setup.exe");
    EXPECT_EQ(XPathAsShown("c:\\_velmora_tmp_\\setup.exe"), "c:\\_velmora_tmp_\\setup.exe");
    EXPECT_EQ(XPathAsShown("q:\\x"), "q:\\x");
    EXPECT_EQ(XPathAsShown("/already/posix"), "/already/posix");
}

TEST_F(DriveTable, DefaultsComeFromTheEnvironment) {
    setenv("TMPDIR", "/some/tmp", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    XResetDriveTable();
    std::string strPosix;
    ASSERT_TRUE(XMapDosPath("c:\\windows\\temp\\_velmora_tmp_\\", strPosix));
    EXPECT_EQ(strPosix, "/some/tmp/_velmora_tmp_/");
    ASSERT_TRUE(XMapDosPath("c:\\_velmora_tmp_\\", strPosix));
    EXPECT_EQ(strPosix, "/run/user/1000/_velmora_tmp_/");
    for (const char* psz : {"e:\\x", "f:\\x", "g:\\x", "h:\\x"})
        EXPECT_FALSE(XMapDosPath(psz, strPosix)) << psz;

    // A relative TMPDIR is not trusted, and without a runtime folder c: is not there.
    setenv("TMPDIR", "relative", 1);
    unsetenv("XDG_RUNTIME_DIR");
    XResetDriveTable();
    ASSERT_TRUE(XMapDosPath("c:\\windows\\temp\\_velmora_tmp_\\", strPosix));
    EXPECT_EQ(strPosix, "/tmp/_velmora_tmp_/");
    EXPECT_FALSE(XMapDosPath("c:\\_velmora_tmp_\\", strPosix));
    unsetenv("TMPDIR");
}

// d: is the user's own cache folder: the place left when the shared ones are squatted.
TEST_F(DriveTable, DriveDIsTheUsersCacheFolder) {
    const char* pszHome = std::getenv("HOME");
    const char* pszCache = std::getenv("XDG_CACHE_HOME");
    // setenv and unsetenv may invalidate what getenv returned, so the text is copied now;
    // afterwards the old pointers serve only to tell set from unset.
    const std::string strHome = pszHome ? pszHome : "";
    const std::string strCache = pszCache ? pszCache : "";
    // An empty or relative cache folder counts as unset and gives way to .cache under HOME. A
    // relative HOME is no better than none, so d: is then unmapped. Trailing slashes must not be
    // doubled in the result.
    struct Case {
        const char* pszCacheHome; // null: unset
        const char* pszHome;
        const char* pszExpected; // null: unmapped
    } cases[] = {
        {"/c/cache", "/home/u", "/c/cache/_velmora_tmp_/"},
        {"/c/cache/", "/home/u", "/c/cache/_velmora_tmp_/"},
        {nullptr, "/home/u", "/home/u/.cache/_velmora_tmp_/"},
        {"", "/home/u/", "/home/u/.cache/_velmora_tmp_/"},
        {"relative", "/home/u", "/home/u/.cache/_velmora_tmp_/"},
        {nullptr, "relative", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        c.pszCacheHome ? setenv("XDG_CACHE_HOME", c.pszCacheHome, 1) : unsetenv("XDG_CACHE_HOME");
        c.pszHome ? setenv("HOME", c.pszHome, 1) : unsetenv("HOME");
        XResetDriveTable();
        std::string strPosix;
        const bool bMapped = XMapDosPath("D:\\_velmora_tmp_\\", strPosix);
        EXPECT_EQ(bMapped, c.pszExpected != nullptr) << (c.pszHome ? c.pszHome : "no HOME");
        // A null expectation with a mapped result has already failed above; the second test keeps
        // that null out of the string comparison.
        if (bMapped && c.pszExpected) {
            EXPECT_EQ(strPosix, c.pszExpected);
        }
    }
    pszHome ? setenv("HOME", strHome.c_str(), 1) : unsetenv("HOME");
    pszCache ? setenv("XDG_CACHE_HOME", strCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

} // namespace

// The bus's runtime folder: made only where a candidate's parent may be, private whatever the
// umask, and removed with everything its services put in it, through its handle.
#include "platform/drives.h"
#include "platform/gtk/busfolder.h"
#include "platform/posix/foldertree.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::Exists;
using testsupport::ListTree;
using testsupport::TempDir;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

class BusFolder : public ::testing::Test {
  protected:
    void TearDown() override {
        XRemoveBusFolder();
        XResetDriveTable();
    }
    // The table of the launcher's candidates' parents: the temporary folder, then the cache.
    void SetPlaces(const std::string& tmp, const std::string& cache, bool bMakeCache = false) {
        const XDriveMapping table[] = {{"c:\\windows\\temp", tmp.c_str()}, {"d:", cache.c_str()}};
        XSetDriveTable(table, 2);
        if (bMakeCache)
            XSetMadeWhenMissing(cache.c_str());
    }
    std::string Folder(const std::string& name, mode_t mode) {
        const std::string path = m_dir / name;
        mkdir(path.c_str(), 0700);
        chmod(path.c_str(), mode);
        return path;
    }
    TempDir m_dir;
};

TEST_F(BusFolder, IsMadeInTheFirstPlaceThatNobodyElseCanReplaceThingsIn) {
    const struct {
        const char* pszName;
        mode_t nTmpMode; // 0: the temporary folder is missing
        bool bCacheUsable;
        const char* pszWhere; // "tmp", "cache" or "" for none
    } cases[] = {
        {"private temporary folder", 0700, true, "tmp"},
        {"sticky shared temporary folder", 01777, true, "tmp"},
        {"group-writable temporary folder", 02770, true, "cache"},
        {"missing temporary folder", 0, true, "cache"},
        {"no place passes", 0770, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string tmp = m_dir / (std::string(c.pszName) + " tmp");
        if (c.nTmpMode != 0)
            Folder(std::string(c.pszName) + " tmp", c.nTmpMode);
        const std::string cache =
            Folder(std::string(c.pszName) + " cache", c.bCacheUsable ? 0700 : 0777);
        SetPlaces(tmp, cache);
        const std::string path = XMakeBusFolder();
        const std::string parent = std::string(c.pszWhere) == "tmp" ? tmp : cache;
        if (*c.pszWhere == '\0') {
            EXPECT_EQ(path, "");
            EXPECT_EQ(ListTree(cache), Strings());
            continue;
        }
        ASSERT_EQ(path.rfind(parent + "/velmora-bus-", 0), 0u) << path;
        EXPECT_EQ(path, XBusFolderPath());
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        XRemoveBusFolder();
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(XBusFolderPath(), "");
    }
}

TEST_F(BusFolder, AMissingCacheFolderIsMadeForIt) {
    const std::string cache = m_dir / "cache";
    SetPlaces(m_dir / "missing", cache, true);
    const std::string path = XMakeBusFolder();
    ASSERT_EQ(path.rfind(cache + "/velmora-bus-", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// What the bus's services leave in it: folders, sockets, files, a folder they made unreadable,
// and a link to something outside, which stays.
TEST_F(BusFolder, GoesWithEverythingInItAndNothingOutside) {
    const std::string tmp = Folder("tmp", 0700);
    SetPlaces(tmp, Folder("cache", 0700));
    const std::string outside = m_dir / "outside.txt";
    WriteFile(outside, "not the bus's");
    const std::string path = XMakeBusFolder();
    ASSERT_NE(path, "");
    mkdir((path + "/at-spi").c_str(), 0700);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = path + "/at-spi/bus_0";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(s);
    mkdir((path + "/dconf").c_str(), 0700);
    WriteFile(path + "/dconf/user", "settings");
    chmod((path + "/dconf").c_str(), 0);
    symlink(outside.c_str(), (path + "/link").c_str());
    XRemoveBusFolder();
    EXPECT_EQ(ListTree(tmp), Strings());
    EXPECT_TRUE(Exists(outside));
}

// Renamed away (only the user can), the folder's content still goes through the handle, and
// what was put at its name is not touched.
TEST_F(BusFolder, WhatIsPutAtItsNameStays) {
    const std::string tmp = Folder("tmp", 0700);
    SetPlaces(tmp, Folder("cache", 0700));
    const std::string path = XMakeBusFolder();
    ASSERT_NE(path, "");
    WriteFile(path + "/file", "bus");
    ASSERT_EQ(rename(path.c_str(), (tmp + "/moved").c_str()), 0);
    mkdir(path.c_str(), 0700);
    WriteFile(path + "/other", "not the bus's");
    XRemoveBusFolder();
    EXPECT_EQ(ListTree(tmp), (Strings{"moved/", path.substr(tmp.size() + 1) + "/",
                                      path.substr(tmp.size() + 1) + "/other"}));
}

} // namespace

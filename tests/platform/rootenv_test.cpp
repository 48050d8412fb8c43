// What root keeps of its environment: folders, folder lists and bus addresses only where they
// are root's own.
#include "platform/posix/rootenv.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Stands for another user; it only has to differ from 0, as the code that uses it runs as root.
constexpr unsigned int kOtherUid = 65534;

// Expected paths go through realpath too, since the temporary folder may itself lie behind a
// symbolic link. Empty when the path cannot be resolved.
std::string RealPath(const std::string& path) {
    char sz[PATH_MAX];
    return realpath(path.c_str(), sz) ? std::string(sz) : std::string();
}

// The creation mask narrows mkdir's mode (0777 under 022 gives 0755), so chmod sets the exact
// bits, the sticky one included.
std::string MakeFolder(const std::string& path, mode_t mode) {
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
}

// A listening socket at the path, as a bus daemon makes it; closed with the object.
class Socket {
  public:
    // bind creates the socket's file, so the folder must exist already. The zeroed address and the
    // length less one keep sun_path terminated.
    explicit Socket(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    }
    // Closing leaves the socket's file in place; it goes with the TempDir around it.
    ~Socket() { close(m_fd); }

  private:
    int m_fd = -1;
};

TEST(RootEnvironment, AFolderCountsOnlyWhereNobodyElseCanChangeIt) {
    TempDir dir;
    const std::string own = MakeFolder(dir / "own", 0700);
    symlink(own.c_str(), (dir / "link").c_str());
    MakeFolder(dir / "shared", 0777);
    MakeFolder(dir / "shared/inside", 0700);
    MakeFolder(dir / "sticky", 01777);
    MakeFolder(dir / "group", 0770);
    WriteFile(dir / "file", "not a folder");
    // "shared/inside" is private itself, but anyone may rename or replace it through its 0777
    // parent. The sticky folder fails as well: others can still add files to it. A link or a
    // trailing slash is fine, and the real path comes back.
    struct Case {
        std::string path;
        bool bCounts;
        std::string real;
    } cases[] = {
        {own, true, RealPath(own)},       {dir / "link", true, RealPath(own)},
        {own + "/", true, RealPath(own)}, {dir / "shared/inside", false, ""},
        {dir / "sticky", false, ""},      {dir / "group", false, ""},
        {dir / "missing", false, ""},     {dir / "file", false, ""},
        {"relative/folder", false, ""},   {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string real;
        EXPECT_EQ(XIsOwnedFolder(c.path.c_str(), geteuid(), real), c.bCounts) << c.path;
        if (c.bCounts) {
            EXPECT_EQ(real, c.real) << c.path;
        }
    }
    // Only root can give a folder away, so these checks are left out for other users.
    if (geteuid() == 0) {
        const std::string theirs = MakeFolder(dir / "theirs", 0700);
        ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
        std::string real;
        EXPECT_FALSE(XIsOwnedFolder(theirs.c_str(), 0, real)) << "another user's folder";
        // Made by root and so owned by root, yet the owner of the folder above can swap it for
        // another.
        MakeFolder(theirs + "/below", 0700);
        EXPECT_FALSE(XIsOwnedFolder((theirs + "/below").c_str(), 0, real))
            << "root's folder inside another user's";
    }
}

TEST(RootEnvironment, ABusCountsOnlyAsTheOwnersSocketInTheOwnersFolder) {
    TempDir dir;
    const std::string own = MakeFolder(dir / "own", 0700);
    const std::string shared = MakeFolder(dir / "shared", 0777);
    Socket bus(own + "/bus");
    Socket sharedBus(shared + "/bus");
    WriteFile(own + "/file", "not a socket");
    std::string escaped;
    // D-Bus addresses may write bytes as %xx: /a/bus becomes %2fa%2fbus. The check has to decode
    // this before it looks at the path.
    for (char c : own + "/bus")
        escaped += c == '/' ? std::string("%2f") : std::string(1, c);
    // An address may list several buses separated by ';', and one bad bus refuses the whole list,
    // even after a good one. Extra key=value pairs such as guid are accepted, while "noise"
    // without '=' and the non-hex %zz are refused.
    struct Case {
        std::string address;
        bool bCounts;
    } cases[] = {
        {"unix:path=" + own + "/bus", true},
        {"unix:path=" + own + "/bus,guid=0123456789abcdef", true},
        {"unix:path=" + escaped, true},
        {"unix:path=" + own + "/bus;unix:path=" + own + "/bus", true},
        {"unix:path=" + shared + "/bus", false},
        {"unix:path=" + own + "/bus;unix:path=" + shared + "/bus", false},
        {"unix:path=" + own + "/file", false},
        {"unix:path=" + own + "/missing", false},
        {"unix:abstract=/tmp/dbus-AAAAAAAA", false},
        {"unix:tmpdir=/tmp", false},
        {"tcp:host=localhost,port=4000", false},
        {"autolaunch:", false},
        {"unix:path=" + own + "/bus%zz", false},
        {"unix:path=" + own + "/bus,noise", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XIsOwnedBusAddress(c.address.c_str(), geteuid()), c.bCounts) << c.address;
}

// Saves the environment and puts it back: the test changes the process's own.
class SavedEnvironment {
  public:
    SavedEnvironment() {
        for (char** pp = environ; *pp; ++pp)
            m_entries.push_back(*pp);
    }
    // Clearing first also removes variables that the test added, which setting the old ones again
    // would leave behind.
    ~SavedEnvironment() {
        clearenv();
        for (const std::string& entry : m_entries) {
            // Splits at the first '=' only, so a value such as unix:path=/a/bus keeps its own.
            const std::size_t n = entry.find('=');
            setenv(entry.substr(0, n).c_str(), entry.substr(n + 1).c_str(), 1);
        }
    }

  private:
    std::vector<std::string> m_entries;
};

// The marker tells an unset variable from one set to an empty string.
std::string Variable(const char* pszName) {
    const char* psz = std::getenv(pszName);
    return psz ? psz : "(unset)";
}

TEST(RootEnvironment, RootKeepsItsOwnAndTakesItsDefaultsForTheRest) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, and another user's folders";
    TempDir dir;
    const std::string theirs = MakeFolder(dir / "theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUid, kOtherUid), 0);
    const std::string own = MakeFolder(dir / "own", 0700);
    symlink(own.c_str(), (dir / "link").c_str());
    Socket theirBus(theirs + "/bus");
    Socket ownBus(own + "/bus");
    // Root bound this socket and so owns it; handing it over makes both the bus and its folder
    // another user's.
    ASSERT_EQ(lchown((theirs + "/bus").c_str(), kOtherUid, kOtherUid), 0);
    const struct passwd* pRoot = getpwuid(0);
    ASSERT_NE(pRoot, nullptr);
    // Must come before the first setenv. Its destructor restores the environment even when an
    // ASSERT leaves the test early.
    SavedEnvironment saved;
    setenv("HOME", theirs.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "link").c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    // Three entries, of which one survives: the first is another user's and the last does not
    // exist.
    setenv("XDG_DATA_DIRS", (theirs + ":" + own + ":/nonexistent").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", theirs.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + theirs + "/bus").c_str(), 1);
    setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + own + "/bus").c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    setenv("XAUTHORITY", (theirs + "/.Xauthority").c_str(), 1);
    XKeepOnlyRootsEnvironment();
    EXPECT_EQ(Variable("HOME"), pRoot->pw_dir);
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), "(unset)");
    EXPECT_EQ(Variable("XDG_CONFIG_HOME"), RealPath(own)) << "by its real path";
    EXPECT_EQ(Variable("XDG_CACHE_HOME"), "(unset)");
    EXPECT_EQ(Variable("XDG_DATA_DIRS"), RealPath(own));
    // Nothing in the list was root's, so the variable is removed rather than left empty.
    EXPECT_EQ(Variable("XDG_CONFIG_DIRS"), "(unset)") << "the system's list again";
    EXPECT_EQ(Variable("DBUS_SESSION_BUS_ADDRESS"), "(unset)");
    EXPECT_EQ(Variable("AT_SPI_BUS_ADDRESS"), "unix:path=" + own + "/bus");
    EXPECT_EQ(Variable("DISPLAY"), ":99") << "the user's display stays";
    // Kept although it points into another user's folder: the display cannot be used without its
    // matching authority file.
    EXPECT_EQ(Variable("XAUTHORITY"), theirs + "/.Xauthority");
}

} // namespace

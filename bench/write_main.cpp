// The other lower limit of an unpacker that stays one thread: the tree's folders and files
// written from memory with the fewest system calls there are (mkdirat per folder; openat, write
// and close per file, each relative to its folder's handle), nothing decompressed and nothing
// checked. An unpack takes at least this plus its decompression.
//
//   velmora-bench-write TREE OUT
//
// TREE is read into memory, in the order the packer walks it (names sorted), before the clock
// starts; OUT must not exist. Prints "write_ns T": the creation of OUT's copy of the tree alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Entry {
    std::string strPath; // relative to the tree, '/'-separated
    bool bFolder = false;
    std::vector<char> data;
};

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ReadWhole(const std::string& strPath, std::vector<char>& data) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool bOk = fstat(fd, &st) == 0;
    data.resize(bOk ? static_cast<std::size_t>(st.st_size) : 0);
    for (std::size_t nDone = 0; bOk && nDone < data.size();) {
        const ssize_t n = read(fd, data.data() + nDone, data.size() - nDone);
        bOk = n > 0;
        nDone += bOk ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
    return bOk;
}

// A folder's files, then its subfolders, names sorted in each: the packer's order, so that the
// kernel sees the same sequence of creates as in an unpack.
bool LoadTree(const std::string& strRoot, const std::string& strRel, std::vector<Entry>& entries) {
    DIR* pDir = opendir((strRoot + "/" + strRel).c_str());
    if (!pDir)
        return false;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool bOk = true;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..")
            continue;
        const std::string strPath = strRel.empty() ? strName : strRel + "/" + strName;
        struct stat st;
        bOk = bOk && lstat((strRoot + "/" + strPath).c_str(), &st) == 0;
        (bOk && S_ISDIR(st.st_mode) ? folders : files).push_back(strPath);
    }
    closedir(pDir);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& strPath : files) {
        Entry entry;
        entry.strPath = strPath;
        bOk = bOk && ReadWhole(strRoot + "/" + strPath, entry.data);
        entries.push_back(std::move(entry));
    }
    for (const std::string& strPath : folders) {
        Entry entry;
        entry.strPath = strPath;
        entry.bFolder = true;
        entries.push_back(std::move(entry));
        bOk = bOk && LoadTree(strRoot, strPath, entries);
    }
    return bOk;
}

// Creates the tree under nRootFd; the folder handle is opened once per run of files in it.
bool WriteTree(int nRootFd, const std::vector<Entry>& entries) {
    std::string strOpen;
    int nDirFd = nRootFd;
    for (const Entry& entry : entries) {
        if (entry.bFolder) {
            if (mkdirat(nRootFd, entry.strPath.c_str(), 0700) != 0)
                return false;
            continue;
        }
        const std::size_t nSlash = entry.strPath.rfind('/');
        const std::string strFolder =
            nSlash == std::string::npos ? std::string() : entry.strPath.substr(0, nSlash);
        if (strFolder != strOpen) {
            if (nDirFd != nRootFd)
                close(nDirFd);
            nDirFd = strFolder.empty()
                         ? nRootFd
                         : openat(nRootFd, strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            strOpen = strFolder;
            if (nDirFd < 0)
                return false;
        }
        const char* pszLeaf =
            entry.strPath.c_str() + (nSlash == std::string::npos ? 0 : nSlash + 1);
        const int fd = openat(nDirFd, pszLeaf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0)
            return false;
        const bool bWritten =
            entry.data.empty() ||
            write(fd, entry.data.data(), entry.data.size()) == ssize_t(entry.data.size());
        if (close(fd) != 0 || !bWritten)
            return false;
    }
    if (nDirFd != nRootFd)
        close(nDirFd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-bench-write TREE OUT\n");
        return 2;
    }
    std::vector<Entry> entries;
    if (!LoadTree(argv[1], "", entries)) {
        std::perror(argv[1]);
        return 1;
    }
    if (mkdir(argv[2], 0700) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    const int nRootFd = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const long long nStart = NowNs();
    const bool bOk = nRootFd >= 0 && WriteTree(nRootFd, entries);
    const long long nWrite = NowNs() - nStart;
    if (!bOk) {
        std::perror(argv[2]);
        return 1;
    }
    close(nRootFd);
    std::printf("write_ns %lld\n", nWrite);
    return 0;
}

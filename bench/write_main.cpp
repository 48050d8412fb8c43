// The other lower limit of an unpacker that stays one thread: the tree's folders and files
// written from memory with the fewest system calls there are (mkdirat per folder; openat, write
// and close per file, each relative to its folder's handle), nothing decompressed and nothing
// checked. An unpack takes at least this plus its decompression.
//
//   velmora-bench-write [--threads T] TREE OUT
//
// TREE is read into memory, in the order the packer walks it (names sorted), before the clock
// starts; OUT must not exist. Prints "write_ns T": the creation of OUT's copy of the tree alone.
// With --threads T (T > 1) the folders are made first, in order, and then T threads take the
// folders' runs of files in turn, each creating one folder's files with the same calls: whether
// creates in different folders run side by side in the kernel, and what that would give an
// unpacker that spreads its creates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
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

std::string FolderOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

const char* LeafOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    return strPath.c_str() + (nSlash == std::string::npos ? 0 : nSlash + 1);
}

bool CreateFileAt(int nDirFd, const Entry& entry) {
    const int fd =
        openat(nDirFd, LeafOf(entry.strPath), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const bool bWritten = entry.data.empty() || write(fd, entry.data.data(), entry.data.size()) ==
                                                    ssize_t(entry.data.size());
    return close(fd) == 0 && bWritten;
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
        const std::string strFolder = FolderOf(entry.strPath);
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
        if (!CreateFileAt(nDirFd, entry))
            return false;
    }
    if (nDirFd != nRootFd)
        close(nDirFd);
    return true;
}

// One folder's files: entries [nFirst, nEnd), all directly in strFolder.
struct FileRun {
    std::string strFolder;
    std::size_t nFirst = 0;
    std::size_t nEnd = 0;
};

std::vector<FileRun> CollectFileRuns(const std::vector<Entry>& entries) {
    std::vector<FileRun> runs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].bFolder)
            continue;
        const std::string strFolder = FolderOf(entries[i].strPath);
        if (runs.empty() || runs.back().nEnd != i || runs.back().strFolder != strFolder)
            runs.push_back({strFolder, i, i});
        runs.back().nEnd = i + 1;
    }
    return runs;
}

bool CreateRun(int nRootFd, const std::vector<Entry>& entries, const FileRun& run) {
    const int nDirFd = run.strFolder.empty() ? nRootFd
                                             : openat(nRootFd, run.strFolder.c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDirFd < 0)
        return false;
    bool bOk = true;
    for (std::size_t i = run.nFirst; bOk && i < run.nEnd; ++i)
        bOk = CreateFileAt(nDirFd, entries[i]);
    if (nDirFd != nRootFd)
        close(nDirFd);
    return bOk;
}

// The folders in order from this thread, then the runs of files from nThreads threads, each
// taking the next run not yet taken.
bool WriteTreeByFolders(int nRootFd, const std::vector<Entry>& entries, unsigned nThreads) {
    for (const Entry& entry : entries)
        if (entry.bFolder && mkdirat(nRootFd, entry.strPath.c_str(), 0700) != 0)
            return false;
    const std::vector<FileRun> runs = CollectFileRuns(entries);
    std::atomic<std::size_t> nNext{0};
    std::atomic<bool> bFailed{false};
    auto work = [&] {
        for (std::size_t i = nNext++; i < runs.size() && !bFailed; i = nNext++)
            if (!CreateRun(nRootFd, entries, runs[i]))
                bFailed = true;
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < nThreads; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    return !bFailed;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long nThreads = 1;
    if (argc == 5 && std::strcmp(argv[1], "--threads") == 0) {
        char* pszEnd = nullptr;
        nThreads = std::strtoul(argv[2], &pszEnd, 10);
        if (*pszEnd != '\0')
            nThreads = 0;
        argv += 2;
        argc -= 2;
    }
    if (argc != 3 || nThreads < 1 || nThreads > 256) {
        std::fprintf(stderr, "usage: velmora-bench-write [--threads T] TREE OUT (T of 1..256)\n");
        return 2;
    }
    const char* pszTree = argv[1];
    const char* pszOut = argv[2];
    std::vector<Entry> entries;
    if (!LoadTree(pszTree, "", entries)) {
        std::perror(pszTree);
        return 1;
    }
    if (mkdir(pszOut, 0700) != 0) {
        std::perror(pszOut);
        return 1;
    }
    const int nRootFd = open(pszOut, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const long long nStart = NowNs();
    const bool bOk =
        nRootFd >= 0 &&
        (nThreads == 1 ? WriteTree(nRootFd, entries)
                       : WriteTreeByFolders(nRootFd, entries, static_cast<unsigned>(nThreads)));
    const long long nWrite = NowNs() - nStart;
    if (!bOk) {
        std::perror(pszOut);
        return 1;
    }
    close(nRootFd);
    std::printf("write_ns %lld\n", nWrite);
    return 0;
}

// The own module's resources on Linux: the executable file mapped read-only once, its appended
// resource table parsed, every resource handed out in place.
#include "platform/posix/ownedfd.h"
#include "platform/resources.h"
#include "platform/restable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct XResInfo {
    const unsigned char* pData;
    DWORD cbData;
};

struct XModule {
    std::string strPath;
    const unsigned char* pMap = nullptr; // the whole file, when it came from a file
    std::size_t cbMap = 0;
    std::vector<std::string> types; // parallel to infos
    std::vector<int> ids;
    std::vector<XResInfo> infos;
    // Lengths that GetModuleFileNameA cut strPath to for a short buffer: a page names the own
    // module by such a name, and it may be another file's full name.
    std::vector<std::size_t> cutLengths;

    ~XModule() {
        if (pMap) // a mapping made here, whole: its unmapping cannot fail
            munmap(const_cast<unsigned char*>(pMap), cbMap);
    }
};

namespace {

std::unique_ptr<XModule> g_pOwnModule;

bool MapFile(const char* pszPath, const unsigned char*& pMap, std::size_t& cbMap) {
    pMap = nullptr;
    cbMap = 0;
    const XOwnedFd fd(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return false;
    struct stat st;
    bool bOk = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
    if (bOk && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                       fd.Get(), 0);
        if (p == MAP_FAILED) {
            bOk = false;
        } else {
            pMap = static_cast<const unsigned char*>(p);
            cbMap = static_cast<std::size_t>(st.st_size);
        }
    }
    return bOk; // the mapping stays when the descriptor goes
}

// A file without a sound table simply has no resources.
void IndexTable(XModule& module) {
    restable::Table table;
    std::string strError;
    std::uint64_t nOffset = 0;
    if (!restable::Parse(module.pMap, module.cbMap, table, strError, nOffset))
        return;
    for (const restable::Entry& entry : table.entries) {
        module.types.push_back(entry.strType);
        module.ids.push_back(static_cast<int>(entry.nId));
        module.infos.push_back(
            XResInfo{module.pMap + entry.nOffset, static_cast<DWORD>(entry.nSize)});
    }
}

// The module named strPath, read from the file at pszFile (the same name, or another way to the
// same file).
std::unique_ptr<XModule> LoadModuleFile(const std::string& strPath, const char* pszFile) {
    auto pModule = std::make_unique<XModule>();
    pModule->strPath = strPath;
    if (!MapFile(pszFile, pModule->pMap, pModule->cbMap))
        return nullptr;
    IndexTable(*pModule);
    return pModule;
}

std::string ReadOwnExecutablePath() {
    char szPath[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    if (n <= 0)
        return std::string();
    return std::string(szPath, static_cast<std::size_t>(n));
}

XModule* GetOwnModule() {
    if (!g_pOwnModule) {
        std::string strPath = ReadOwnExecutablePath();
        // The resources come from the file this process was started from, never from whatever
        // its name names by now: another file may have been renamed over it since.
        g_pOwnModule = LoadModuleFile(strPath, "/proc/self/exe");
        if (!g_pOwnModule) {
            // Unreadable: no resources, but the name is still known.
            g_pOwnModule = std::make_unique<XModule>();
            g_pOwnModule->strPath = strPath;
        }
    }
    return g_pOwnModule.get();
}

bool IsIntResource(LPCSTR p) {
    return reinterpret_cast<std::uintptr_t>(p) <= 0xFFFF;
}

bool EqualNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    // Only the own module exists on Linux, and only integer ids and named types are stored.
    if (hModule || !lpType || IsIntResource(lpType) || !IsIntResource(lpName))
        return nullptr;
    XModule* pModule = GetOwnModule();
    const int nId = static_cast<int>(reinterpret_cast<std::uintptr_t>(lpName));
    for (std::size_t i = 0; i < pModule->infos.size(); ++i)
        if (pModule->ids[i] == nId && EqualNoCase(pModule->types[i], lpType))
            return &pModule->infos[i];
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    return hResInfo ? const_cast<unsigned char*>(hResInfo->pData) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    return hResInfo ? hResInfo->cbData : 0;
}

void* LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hModule || !lpFilename || nSize == 0)
        return 0;
    const std::string& strPath = GetOwnModule()->strPath;
    if (strPath.empty())
        return 0;
    if (strPath.size() >= nSize) {
        // As on Windows: cut to fit, terminated, and the full buffer size reported.
        std::memcpy(lpFilename, strPath.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        std::vector<std::size_t>& cuts = GetOwnModule()->cutLengths;
        if (std::find(cuts.begin(), cuts.end(), nSize - 1) == cuts.end())
            cuts.push_back(nSize - 1);
        return nSize;
    }
    std::memcpy(lpFilename, strPath.c_str(), strPath.size() + 1);
    return static_cast<DWORD>(strPath.size());
}

bool XUseModuleFile(const char* pszPosixPath) {
    std::unique_ptr<XModule> pModule = LoadModuleFile(pszPosixPath, pszPosixPath);
    if (!pModule)
        return false;
    g_pOwnModule = std::move(pModule);
    return true;
}

void XUseModuleResources(const XResourceEntry* pEntries, int nCount, const char* pszModulePath) {
    auto pModule = std::make_unique<XModule>();
    pModule->strPath = pszModulePath ? pszModulePath : "";
    for (int i = 0; i < nCount; ++i) {
        pModule->types.push_back(pEntries[i].pszType);
        pModule->ids.push_back(pEntries[i].nId);
        // An empty resource still loads: its bytes are somewhere, there are just none of them.
        static const unsigned char kNoBytes[1] = {0};
        const auto* pData = static_cast<const unsigned char*>(pEntries[i].pData);
        pModule->infos.push_back(
            XResInfo{pData ? pData : kNoBytes, static_cast<DWORD>(pEntries[i].cbData)});
    }
    g_pOwnModule = std::move(pModule);
}

bool XUseFileAsResource(const char* pszPosixPath, const char* pszType, int nId) {
    auto pModule = std::make_unique<XModule>();
    pModule->strPath = pszPosixPath;
    if (!MapFile(pszPosixPath, pModule->pMap, pModule->cbMap) || pModule->cbMap > 0xFFFFFFFFu)
        return false;
    static const unsigned char kNoBytes[1] = {0};
    pModule->types.push_back(pszType);
    pModule->ids.push_back(nId);
    pModule->infos.push_back(
        XResInfo{pModule->pMap ? pModule->pMap : kNoBytes, static_cast<DWORD>(pModule->cbMap)});
    g_pOwnModule = std::move(pModule);
    return true;
}

void XUseOwnExecutable() {
    g_pOwnModule.reset();
}

bool XReadModuleResource(const char* pszPosixPath, const char* pszType, int nId,
                         std::vector<unsigned char>& data, std::string& strError) {
    data.clear();
    const unsigned char* pMap = nullptr;
    std::size_t cbMap = 0;
    if (!MapFile(pszPosixPath, pMap, cbMap)) {
        strError = std::string("cannot read ") + pszPosixPath + ": " + std::strerror(errno);
        return false;
    }
    restable::Table table;
    std::uint64_t nOffset = 0;
    bool bOk = restable::Parse(pMap, cbMap, table, strError, nOffset);
    if (bOk) {
        const restable::Entry* pEntry =
            nId < 0 ? nullptr : restable::Find(table, pszType, static_cast<std::uint32_t>(nId));
        if (pEntry)
            data.assign(pMap + pEntry->nOffset, pMap + pEntry->nOffset + pEntry->nSize);
        else
            strError = std::string("no resource ") + pszType + " " + std::to_string(nId);
        bOk = pEntry != nullptr;
    }
    if (pMap) // the whole mapping made above: its unmapping cannot fail
        munmap(const_cast<unsigned char*>(pMap), cbMap);
    return bOk;
}

bool XIsOwnModuleName(const char* pszPosixPath) {
    const XModule* pModule = GetOwnModule();
    const std::string& strPath = pModule->strPath;
    if (!pszPosixPath || strPath.empty())
        return false;
    const std::size_t n = std::strlen(pszPosixPath);
    if (n == strPath.size())
        return strPath == pszPosixPath;
    return n < strPath.size() &&
           std::find(pModule->cutLengths.begin(), pModule->cutLengths.end(), n) !=
               pModule->cutLengths.end() &&
           strPath.compare(0, n, pszPosixPath) == 0;
}

bool XReadNamedModuleResource(const char* pszPosixPath, const char* pszType, int nId,
                              std::vector<unsigned char>& data, std::string& strError) {
    if (!XIsOwnModuleName(pszPosixPath))
        return XReadModuleResource(pszPosixPath, pszType, nId, data, strError);
    data.clear();
    HRSRC hRes =
        nId < 0 || nId > 0xFFFF ? nullptr : FindResourceA(nullptr, MAKEINTRESOURCEA(nId), pszType);
    if (!hRes) {
        strError = std::string("no resource ") + pszType + " " + std::to_string(nId) +
                   " in the own module";
        return false;
    }
    const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, hRes)));
    data.assign(p, p + SizeofResource(nullptr, hRes));
    return true;
}

// The launcher's own unpacking, alone: the module file is mapped as the launcher maps its own
// executable, and the first candidate folder ("c:\windows\temp\_velmora_tmp_\") is tried with
// TryUnpackFolder, so the reads, the walk, the registries and Cleanup are the launcher's code.
//
//   velmora-bench-unpack unpack  LAUNCHER DIR   leaves the tree in DIR/_velmora_tmp_
//   velmora-bench-unpack cleanup LAUNCHER DIR   unpacks, then times Cleanup alone
//   velmora-bench-unpack cleanup-synced LAUNCHER DIR
//                                   the same with the files on disk first (sync), as they are
//                                   by the time the launcher closes
//
// LAUNCHER is any file that carries "FILES" 131 in its resource table (velmora-pack launcher).
// Prints "unpack_ns N" (and "cleanup_ns N"): the time inside the process, start-up excluded;
// "cleanup_cpu_ns N": the processor time that Cleanup took (waits for the disk excluded).
#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int PrintBox(HWND, const char* pszText, const char* pszCaption, UINT) {
    std::fprintf(stderr, "%s: %s\n", pszCaption, pszText);
    return IDOK;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora-bench-unpack unpack|cleanup|cleanup-synced LAUNCHER DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return Usage();
    const bool bSynced = std::strcmp(argv[1], "cleanup-synced") == 0;
    const bool bCleanup = bSynced || std::strcmp(argv[1], "cleanup") == 0;
    if (!bCleanup && std::strcmp(argv[1], "unpack") != 0)
        return Usage();
    if (!XUseModuleFile(argv[2])) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // As the launcher's default table has it with TMPDIR=DIR, without reading the environment.
    const XDriveMapping table[] = {{"c:\\windows\\temp", argv[3]}};
    XSetDriveTable(table, 1);
    XSetMessageBoxHandler(PrintBox);
    g_unpacker.m_pszResType = "FILES";
    g_unpacker.m_nArchiveId = 131;
    g_unpacker.m_nLanguageId = 132;

    const long long t0 = NowNs();
    const bool bOk = TryUnpackFolder(g_apszUnpackFolders[0]);
    const long long t1 = NowNs();
    if (!bOk) {
        std::fprintf(stderr, "unpacking into %s failed\n", argv[3]);
        return 1;
    }
    std::printf("unpack_ns %lld\nfiles %d\nfolders %d\n", t1 - t0, g_unpacker.m_arrFiles.GetSize(),
                g_unpacker.m_arrFolders.GetSize());
    if (bCleanup) {
        if (bSynced)
            sync();
        const std::clock_t c2 = std::clock();
        const long long t2 = NowNs();
        g_unpacker.Cleanup();
        const long long t3 = NowNs();
        const std::clock_t c3 = std::clock();
        std::printf("cleanup_ns %lld\ncleanup_cpu_ns %lld\n", t3 - t2,
                    static_cast<long long>((c3 - c2) * (1e9 / CLOCKS_PER_SEC)));
    }
    return 0;
}

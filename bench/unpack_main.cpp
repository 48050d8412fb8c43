// The launcher's own unpacking, alone: the module file is mapped as the launcher maps its own
// executable, and the first candidate folder ("c:\windows\temp\_velmora_tmp_\") is tried with
// TryUnpackFolder, so the reads, the walk, the registries and Cleanup are the launcher's code.
//
//   velmora-bench-unpack unpack  LAUNCHER DIR   leaves the tree in DIR/_velmora_tmp_
//   velmora-bench-unpack unpack-memory LAUNCHER DIR
//                                   the same, and samples the resident set while it unpacks
//   velmora-bench-unpack cleanup LAUNCHER DIR   unpacks, then times Cleanup alone
//   velmora-bench-unpack cleanup-synced LAUNCHER DIR
//                                   the same with the files on disk first (sync), as they are
//                                   by the time the launcher closes
//
// LAUNCHER is any file that carries "FILES" 131 in its resource table (velmora-pack launcher).
// Prints "unpack_ns N" (and "cleanup_ns N"): the time inside the process, start-up excluded;
// "cleanup_cpu_ns N": the processor time that Cleanup took (waits for the disk excluded).
// unpack-memory also prints "peak_anon_kb N", "peak_file_kb N": the largest anonymous and
// file-backed resident sets (RssAnon, RssFile of /proc/self/status) seen during the unpack. The
// kernel keeps a peak of the whole resident set only (VmHWM), so a thread reads both every 200 us;
// the anonymous part peaks from the end of the decompression to the end of the walk, the
// file-backed part (the mapped archive, the program's code) at the end of the decompression and
// after.
#include "payload/format.h"
#include "payload/resunpacker.h"
#include "platform/drives.h"
#include "platform/msgbox.h"
#include "platform/resources.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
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

// A value in kB of /proc/self/status, e.g. "RssAnon:".
long ReadStatusKb(const char* pszText, const char* pszKey) {
    const char* p = std::strstr(pszText, pszKey);
    return p ? std::strtol(p + std::strlen(pszKey), nullptr, 10) : 0;
}

class RssSampler {
  public:
    explicit RssSampler(bool bOn) {
        if (bOn)
            m_thread = std::thread([this] { Run(); });
    }
    ~RssSampler() { Stop(); }
    void Stop() {
        if (m_thread.joinable()) {
            m_bStop = true;
            m_thread.join();
        }
    }
    long PeakAnonKb() const { return m_nAnon; }
    long PeakFileKb() const { return m_nFile; }

  private:
    void Sample() {
        char text[4096];
        const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            return;
        text[n] = '\0';
        const long nAnon = ReadStatusKb(text, "RssAnon:");
        const long nFile = ReadStatusKb(text, "RssFile:");
        if (nAnon > m_nAnon)
            m_nAnon = nAnon;
        if (nFile > m_nFile)
            m_nFile = nFile;
    }
    void Run() {
        while (!m_bStop) {
            Sample();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Sample();
    }
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nAnon{0};
    std::atomic<long> m_nFile{0};
    std::thread m_thread;
};

int Usage() {
    std::fprintf(
        stderr,
        "usage: velmora-bench-unpack unpack|unpack-memory|cleanup|cleanup-synced LAUNCHER DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return Usage();
    const bool bSynced = std::strcmp(argv[1], "cleanup-synced") == 0;
    const bool bCleanup = bSynced || std::strcmp(argv[1], "cleanup") == 0;
    const bool bMemory = std::strcmp(argv[1], "unpack-memory") == 0;
    if (!bCleanup && !bMemory && std::strcmp(argv[1], "unpack") != 0)
        return Usage();
    if (!XUseModuleFile(argv[2])) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // As the launcher's default table has it with TMPDIR=DIR, without reading the environment.
    const XDriveMapping table[] = {{"c:\\windows\\temp", argv[3]}};
    XSetDriveTable(table, 1);
    XSetMessageBoxHandler(PrintBox);
    g_unpacker.m_pszResType = VELMORA_PAYLOAD_TYPE;
    g_unpacker.m_nArchiveId = VELMORA_ARCHIVE_ID;
    g_unpacker.m_nLanguageId = VELMORA_LANGUAGE_ID;

    RssSampler sampler(bMemory);
    const long long t0 = NowNs();
    const bool bOk = TryUnpackFolder(g_apszUnpackFolders[0]);
    const long long t1 = NowNs();
    sampler.Stop();
    if (!bOk) {
        std::fprintf(stderr, "unpacking into %s failed\n", argv[3]);
        return 1;
    }
    std::printf("unpack_ns %lld\nfiles %d\nfolders %d\n", t1 - t0, g_unpacker.m_arrFiles.GetSize(),
                g_unpacker.m_arrFolders.GetSize());
    if (bMemory)
        std::printf("peak_anon_kb %ld\npeak_file_kb %ld\n", sampler.PeakAnonKb(),
                    sampler.PeakFileKb());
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

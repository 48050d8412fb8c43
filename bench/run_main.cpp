// Runs one program and reports its wall-clock time and its peak memory, as /usr/bin/time does,
// but with nanosecond timing:
//
//   velmora-bench-run REPORT_FILE PROGRAM [ARGS...]
//
// REPORT_FILE gets "wall_ns T", "cpu_ns C" (user and system time of the program and of what
// it waited for), "max_rss_kb K" and "status S". The peak is wait4()'s
// ru_maxrss: the program and everything it waited for. Linux carries a process's peak across
// exec, so the program is started from this small process rather than from a large one.
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmora-bench-run REPORT_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror(argv[2]);
        return 127;
    }
    int nStatus = 0;
    rusage usage = {};
    if (wait4(pid, &nStatus, 0, &usage) != pid) {
        std::perror("wait4");
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::FILE* pReport = std::fopen(argv[1], "w");
    if (!pReport) {
        std::perror(argv[1]);
        return 1;
    }
    const long long nCpuNs =
        (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000LL +
        (static_cast<long long>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000LL;
    std::fprintf(pReport, "wall_ns %lld\ncpu_ns %lld\nmax_rss_kb %ld\nstatus %d\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()),
                 nCpuNs, usage.ru_maxrss,
                 WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus));
    std::fclose(pReport);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1;
}

// Start-up to "menu drawn": starts a program on the current X display and waits until one of
// its top-level windows shows the menu page's background picture.
//
//   velmora-bench-drawn --image BACKGROUND.JPEG [--timeout S] [--settle MS] [--offset X,Y]
//                       [--shot FILE.png] -- PROGRAM [ARGS...]
//
// The picture counts as drawn when at least 90 % of the sample points where the picture is not
// near-white (a blank page is white) match it on the screen at the window's place, within a
// small tolerance. The window
// is found by looking, not by name: every viewable top-level window of at least 640 x 480 is
// compared, with the page at its top-left corner and centred in it (or at --offset).
//
// Then, after --settle milliseconds (1000 by default), the peak resident set size (VmHWM), the
// resident set (VmRSS) and the proportional set size (Pss, from smaps_rollup: shared pages
// counted once over all processes) of the program and of every process below it (the web
// engine's own processes) are read while the menu shows, and the
// program is asked to close (WM_DELETE_WINDOW); if it has not ended after 5 s its process group
// is terminated.
//
// Prints: mapped_ms (first such window viewable), drawn_ms, peak_rss_kb, rss_kb and pss_kb (sums
// over the processes), processes, rss (pid:name:peak kB each), close (graceful or terminated).
// Exit status 0 when the page was drawn, 1 otherwise.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using Clock = std::chrono::steady_clock;

const int kPageWidth = 640;
const int kPageHeight = 480;
const int kGrid = 8;         // sample every 8th pixel in both directions
const int kTolerance = 60;   // sum of the absolute channel differences
const double kNeeded = 0.90; // share of the sample points that must match

struct Sample {
    int x, y;
    int r, g, b;
};

struct Options {
    std::string strImage;
    double dTimeout = 30;
    int nSettleMs = 1000;
    bool bOffset = false;
    int nOffsetX = 0, nOffsetY = 0;
    std::string strShot;
    std::vector<char*> argv;
};

bool ParseOptions(int argc, char** argv, Options& opt) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        if (a == "--image")
            opt.strImage = v;
        else if (a == "--timeout")
            opt.dTimeout = std::atof(v);
        else if (a == "--settle")
            opt.nSettleMs = std::atoi(v);
        else if (a == "--offset") {
            opt.bOffset = std::sscanf(v, "%d,%d", &opt.nOffsetX, &opt.nOffsetY) == 2;
            if (!opt.bOffset)
                return false;
        } else if (a == "--shot")
            opt.strShot = v;
        else
            return false;
    }
    for (; i < argc; ++i)
        opt.argv.push_back(argv[i]);
    opt.argv.push_back(nullptr);
    return !opt.strImage.empty() && opt.argv.size() > 1;
}

bool LoadSamples(const std::string& strImage, std::vector<Sample>& samples) {
    GError* pError = nullptr;
    GdkPixbuf* pPixbuf = gdk_pixbuf_new_from_file(strImage.c_str(), &pError);
    if (!pPixbuf) {
        std::fprintf(stderr, "cannot read %s: %s\n", strImage.c_str(), pError->message);
        g_error_free(pError);
        return false;
    }
    const int nChannels = gdk_pixbuf_get_n_channels(pPixbuf);
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    const guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    const int w = gdk_pixbuf_get_width(pPixbuf), h = gdk_pixbuf_get_height(pPixbuf);
    for (int y = kGrid / 2; y < h && y < kPageHeight; y += kGrid)
        for (int x = kGrid / 2; x < w && x < kPageWidth; x += kGrid) {
            const guchar* p = pPixels + y * nStride + x * nChannels;
            if (p[0] + p[1] + p[2] < 3 * 200)
                samples.push_back({x, y, p[0], p[1], p[2]});
        }
    g_object_unref(pPixbuf);
    return !samples.empty();
}

int IgnoreXError(Display*, XErrorEvent*) {
    return 0; // a window may vanish between the listing and the look at it
}

int Shift(unsigned long mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// Share of the sample points that the image shows.
double MatchShare(XImage* pImage, const std::vector<Sample>& samples) {
    const int sr = Shift(pImage->red_mask), sg = Shift(pImage->green_mask),
              sb = Shift(pImage->blue_mask);
    const unsigned long mr = pImage->red_mask >> sr, mg = pImage->green_mask >> sg,
                        mb = pImage->blue_mask >> sb;
    int nMatched = 0;
    for (const Sample& s : samples) {
        const unsigned long px = XGetPixel(pImage, s.x, s.y);
        const int r = static_cast<int>(((px >> sr) & mr) * 255 / mr);
        const int g = static_cast<int>(((px >> sg) & mg) * 255 / mg);
        const int b = static_cast<int>(((px >> sb) & mb) * 255 / mb);
        if (std::abs(r - s.r) + std::abs(g - s.g) + std::abs(b - s.b) <= kTolerance)
            ++nMatched;
    }
    return static_cast<double>(nMatched) / static_cast<double>(samples.size());
}

void SaveShot(XImage* pImage, const std::string& strPath) {
    const int sr = Shift(pImage->red_mask), sg = Shift(pImage->green_mask),
              sb = Shift(pImage->blue_mask);
    GdkPixbuf* pPixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, pImage->width, pImage->height);
    guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    for (int y = 0; y < pImage->height; ++y)
        for (int x = 0; x < pImage->width; ++x) {
            const unsigned long px = XGetPixel(pImage, x, y);
            guchar* p = pPixels + y * nStride + x * 3;
            p[0] = static_cast<guchar>(px >> sr);
            p[1] = static_cast<guchar>(px >> sg);
            p[2] = static_cast<guchar>(px >> sb);
        }
    gdk_pixbuf_save(pPixbuf, strPath.c_str(), "png", nullptr, nullptr);
    g_object_unref(pPixbuf);
}

struct Look {
    bool bMapped = false;
    bool bDrawn = false;
    Window window = 0;
    double dBestShare = 0;
};

// Looks at every viewable top-level window once.
Look LookAtWindows(Display* pDisplay, const Options& opt, const std::vector<Sample>& samples) {
    Look look;
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned int nChildren = 0;
    if (!XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &root, &parent, &pChildren, &nChildren))
        return look;
    for (unsigned int i = 0; i < nChildren && !look.bDrawn; ++i) {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(pDisplay, pChildren[i], &attr) || attr.map_state != IsViewable ||
            attr.c_class == InputOnly || attr.width < kPageWidth || attr.height < kPageHeight)
            continue;
        look.bMapped = true;
        std::vector<std::pair<int, int>> offsets;
        if (opt.bOffset)
            offsets.push_back({opt.nOffsetX, opt.nOffsetY});
        else {
            offsets.push_back({0, 0});
            offsets.push_back({(attr.width - kPageWidth) / 2, (attr.height - kPageHeight) / 2});
        }
        for (const auto& [ox, oy] : offsets) {
            // The screen at the window's place, not the window's own pixels: a window that is
            // mapped but not yet in view (an empty shape) shows nothing there.
            int rx = 0, ry = 0;
            Window child = 0;
            if (!XTranslateCoordinates(pDisplay, pChildren[i], root, ox, oy, &rx, &ry, &child))
                continue;
            XImage* pImage =
                XGetImage(pDisplay, root, rx, ry, kPageWidth, kPageHeight, AllPlanes, ZPixmap);
            if (!pImage)
                continue;
            const double dShare = MatchShare(pImage, samples);
            if (dShare > look.dBestShare)
                look.dBestShare = dShare;
            if (dShare >= kNeeded) {
                look.bDrawn = true;
                look.window = pChildren[i];
                if (!opt.strShot.empty())
                    SaveShot(pImage, opt.strShot);
            }
            XDestroyImage(pImage);
            if (look.bDrawn)
                break;
        }
    }
    if (pChildren)
        XFree(pChildren);
    return look;
}

struct ProcInfo {
    int nParent = 0;
    std::string strName;
    long nPeakKb = 0;
    long nRssKb = 0;
};

// The proportional set size of a process in kB; 0 when it cannot be read.
long ReadPssKb(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string key;
        long nKb = 0;
        if (fields >> key >> nKb && key == "Pss:")
            return nKb;
    }
    return 0;
}

std::map<int, ProcInfo> ReadProcesses() {
    std::map<int, ProcInfo> procs;
    DIR* pDir = opendir("/proc");
    if (!pDir)
        return procs;
    while (dirent* pEntry = readdir(pDir)) {
        const int pid = std::atoi(pEntry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream status(std::string("/proc/") + pEntry->d_name + "/status");
        ProcInfo info;
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "Name:")
                fields >> info.strName;
            else if (key == "PPid:")
                fields >> info.nParent;
            else if (key == "VmHWM:")
                fields >> info.nPeakKb;
            else if (key == "VmRSS:")
                fields >> info.nRssKb;
        }
        procs[pid] = info;
    }
    closedir(pDir);
    return procs;
}

// The program and every process below it, with their peaks.
void ReportPeakMemory(int pidTop) {
    const std::map<int, ProcInfo> procs = ReadProcesses();
    std::vector<int> tree = {pidTop};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, info] : procs)
            if (info.nParent == tree[i])
                tree.push_back(pid);
    long nSum = 0;
    long nRss = 0;
    long nPss = 0;
    std::string strDetail;
    for (int pid : tree) {
        auto it = procs.find(pid);
        if (it == procs.end())
            continue;
        nSum += it->second.nPeakKb;
        nRss += it->second.nRssKb;
        nPss += ReadPssKb(pid);
        strDetail += " " + std::to_string(pid) + ":" + it->second.strName + ":" +
                     std::to_string(it->second.nPeakKb);
    }
    std::printf("peak_rss_kb %ld\nrss_kb %ld\npss_kb %ld\nprocesses %zu\nrss%s\n", nSum, nRss, nPss,
                tree.size(), strDetail.c_str());
}

bool WaitForExit(int pid, double dSeconds) {
    const Clock::time_point tEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(dSeconds));
    while (Clock::now() < tEnd) {
        int nStatus = 0;
        const int r = waitpid(pid, &nStatus, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AskToClose(Display* pDisplay, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, window, False, NoEventMask, &event);
    XFlush(pDisplay);
}

// Ends what we started: first politely, then its process group (its own, made at start).
void Close(Display* pDisplay, Window window, int pid) {
    if (window)
        AskToClose(pDisplay, window);
    if (window && WaitForExit(pid, 5)) {
        std::printf("close graceful\n");
        return;
    }
    kill(-pid, SIGTERM);
    if (!WaitForExit(pid, 2)) {
        kill(-pid, SIGKILL);
        WaitForExit(pid, 2);
    }
    std::printf("close terminated\n");
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::fprintf(stderr, "usage: velmora-bench-drawn --image JPEG [--timeout S] [--settle MS] "
                             "[--offset X,Y] [--shot FILE.png] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<Sample> samples;
    if (!LoadSamples(opt.strImage, samples))
        return 1;
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);

    std::fflush(stdout);
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execvp(opt.argv[0], opt.argv.data());
        std::fprintf(stderr, "cannot start %s: %s\n", opt.argv[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        std::fprintf(stderr, "cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    setpgid(pid, pid);

    double dMappedMs = -1;
    Look look;
    bool bEnded = false;
    while (MsSince(t0) < opt.dTimeout * 1000) {
        look = LookAtWindows(pDisplay, opt, samples);
        if (look.bMapped && dMappedMs < 0)
            dMappedMs = MsSince(t0);
        if (look.bDrawn)
            break;
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid) {
            bEnded = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double dDrawnMs = MsSince(t0);
    if (!look.bDrawn) {
        std::fprintf(stderr, "%s: the page was not drawn (%s; best match %.0f %%)\n", opt.argv[0],
                     bEnded ? "the program ended" : "timed out", look.dBestShare * 100);
        if (!bEnded)
            Close(pDisplay, 0, pid);
        XCloseDisplay(pDisplay);
        return 1;
    }
    std::printf("mapped_ms %.1f\ndrawn_ms %.1f\n", dMappedMs, dDrawnMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(opt.nSettleMs));
    ReportPeakMemory(pid);
    Close(pDisplay, look.window, pid);
    XCloseDisplay(pDisplay);
    return 0;
}

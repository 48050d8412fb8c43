// What the screen shows where a window appears, from the moment it is mapped: the e2e tests'
// eye for a blank window.
//
//   velmora-e2e-frames --image BACKGROUND.JPEG [--seconds S] [--limit S] [--timeout S]
//                      [--shot FILE.png]
//
// Prints "ready" once it knows the windows already on the screen, then reads a process id on
// standard input. It waits up to --timeout seconds (30 by default) for a new viewable top-level
// window of at least 640 x 480 of that process (_NET_WM_PID), and from then on reads the screen
// at the window's place (the root window's pixels: what the user sees there, whatever draws it)
// as fast as it can: for S seconds (1 by default), and on until the picture has come into view
// when --limit is given, but no longer than --limit seconds from the map. A busy machine draws
// late, so a watch of fixed length may end before the picture comes. Prints, one per line:
// mapped (1 or 0), frames, blank (frames of one light colour: a window drawn before its page),
// picture (frames showing the page's background picture), first_picture_frame (its index, -1
// when none), first_blank_frame. --shot saves the first blank frame.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kGrid = 8;
const int kPageWidth = 640;
const int kPageHeight = 480;

struct Rgb {
    int r, g, b;
};

struct Sample {
    int x, y;
    Rgb rgb;
};

int IgnoreXError(Display*, XErrorEvent*) {
    return 0; // a window may go between the listing and the look at it
}

int Shift(unsigned long mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

Rgb PixelOf(XImage* pImage, int x, int y) {
    const unsigned long px = XGetPixel(pImage, x, y);
    const unsigned long mr = pImage->red_mask, mg = pImage->green_mask, mb = pImage->blue_mask;
    auto channel = [px](unsigned long mask) {
        const int s = Shift(mask);
        return static_cast<int>(((px & mask) >> s) * 255 / (mask >> s));
    };
    return {channel(mr), channel(mg), channel(mb)};
}

// The picture's darker points: a blank page is white, so these tell the picture from it.
std::vector<Sample> LoadSamples(const char* pszImage) {
    std::vector<Sample> samples;
    GdkPixbuf* pPixbuf = gdk_pixbuf_new_from_file(pszImage, nullptr);
    if (!pPixbuf)
        return samples;
    const int nChannels = gdk_pixbuf_get_n_channels(pPixbuf);
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    const guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    for (int y = kGrid / 2; y < gdk_pixbuf_get_height(pPixbuf) && y < kPageHeight; y += kGrid)
        for (int x = kGrid / 2; x < gdk_pixbuf_get_width(pPixbuf) && x < kPageWidth; x += kGrid) {
            const guchar* p = pPixels + y * nStride + x * nChannels;
            if (p[0] + p[1] + p[2] < 3 * 200)
                samples.push_back({x, y, {p[0], p[1], p[2]}});
        }
    g_object_unref(pPixbuf);
    return samples;
}

bool ShowsPicture(XImage* pImage, const std::vector<Sample>& samples) {
    std::size_t nMatched = 0;
    for (const Sample& s : samples) {
        const Rgb c = PixelOf(pImage, s.x, s.y);
        if (std::abs(c.r - s.rgb.r) + std::abs(c.g - s.rgb.g) + std::abs(c.b - s.rgb.b) <= 60)
            ++nMatched;
    }
    return !samples.empty() && nMatched * 10 >= samples.size() * 9;
}

// One light colour all over, within a small tolerance: a window's or a blank page's background.
bool IsBlank(XImage* pImage) {
    Rgb lo = {255, 255, 255}, hi = {0, 0, 0};
    for (int y = kGrid / 2; y < pImage->height; y += kGrid)
        for (int x = kGrid / 2; x < pImage->width; x += kGrid) {
            const Rgb c = PixelOf(pImage, x, y);
            lo = {std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
            hi = {std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
            if (lo.r < 200 || lo.g < 200 || lo.b < 200 || hi.r - lo.r > 16 || hi.g - lo.g > 16 ||
                hi.b - lo.b > 16)
                return false;
        }
    return true;
}

void SaveShot(XImage* pImage, const std::string& strPath) {
    GdkPixbuf* pPixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, pImage->width, pImage->height);
    guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    for (int y = 0; y < pImage->height; ++y)
        for (int x = 0; x < pImage->width; ++x) {
            const Rgb c = PixelOf(pImage, x, y);
            guchar* p = pPixels + y * nStride + x * 3;
            p[0] = static_cast<guchar>(c.r);
            p[1] = static_cast<guchar>(c.g);
            p[2] = static_cast<guchar>(c.b);
        }
    gdk_pixbuf_save(pPixbuf, strPath.c_str(), "png", nullptr, nullptr);
    g_object_unref(pPixbuf);
}

std::vector<Window> TopLevels(Display* pDisplay) {
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned int nChildren = 0;
    std::vector<Window> windows;
    if (XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &root, &parent, &pChildren, &nChildren))
        windows.assign(pChildren, pChildren + nChildren);
    if (pChildren)
        XFree(pChildren);
    return windows;
}

long PidOf(Display* pDisplay, Window window) {
    Atom type = 0;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    long pid = -1;
    if (XGetWindowProperty(pDisplay, window, XInternAtom(pDisplay, "_NET_WM_PID", False), 0, 1,
                           False, XA_CARDINAL, &type, &nFormat, &nItems, &nAfter,
                           &pData) == Success &&
        pData && nItems == 1 && nFormat == 32)
        pid = *reinterpret_cast<long*>(pData);
    if (pData)
        XFree(pData);
    return pid;
}

std::chrono::milliseconds Milliseconds(double dSeconds) {
    return std::chrono::milliseconds(static_cast<long>(dSeconds * 1000));
}

} // namespace

int main(int argc, char** argv) {
    const char* pszImage = nullptr;
    double dSeconds = 1, dLimit = 0, dTimeout = 30;
    std::string strShot;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--image"))
            pszImage = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            dSeconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--limit"))
            dLimit = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--timeout"))
            dTimeout = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--shot"))
            strShot = argv[i + 1];
    }
    const std::vector<Sample> samples = pszImage ? LoadSamples(pszImage) : std::vector<Sample>();
    Display* pDisplay = XOpenDisplay(nullptr);
    if (samples.empty() || !pDisplay) {
        std::fprintf(stderr, "usage: velmora-e2e-frames --image JPEG [--seconds S] [--limit S] "
                             "[--timeout S] [--shot FILE] (needs a display)\n");
        return 2;
    }
    XSetErrorHandler(IgnoreXError);
    const std::vector<Window> before = TopLevels(pDisplay);
    const std::set<Window> known(before.begin(), before.end());
    std::printf("ready\n");
    std::fflush(stdout);
    long pid = -1;
    if (!(std::cin >> pid))
        return 2;

    const Clock::time_point tEnd = Clock::now() + Milliseconds(dTimeout);
    Window window = 0;
    XWindowAttributes attr = {};
    while (!window && Clock::now() < tEnd) {
        for (Window w : TopLevels(pDisplay)) {
            if (known.count(w) || !XGetWindowAttributes(pDisplay, w, &attr) ||
                attr.map_state != IsViewable || attr.width < kPageWidth ||
                attr.height < kPageHeight || PidOf(pDisplay, w) != pid)
                continue;
            window = w;
            break;
        }
        if (!window)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int nFrames = 0, nBlank = 0, nPicture = 0, nFirstPicture = -1, nFirstBlank = -1;
    if (window) {
        const Clock::time_point tMapped = Clock::now();
        const Clock::time_point tStop = tMapped + Milliseconds(dSeconds);
        const Clock::time_point tLimit = tMapped + Milliseconds(std::max(dSeconds, dLimit));
        const bool bUntilPicture = dLimit > 0;
        while (Clock::now() < tStop || (bUntilPicture && nPicture == 0 && Clock::now() < tLimit)) {
            // Where the window is now, in root coordinates: a window manager may move it.
            int x = 0, y = 0;
            Window child = 0;
            if (!XGetWindowAttributes(pDisplay, window, &attr) ||
                !XTranslateCoordinates(pDisplay, window, attr.root, 0, 0, &x, &y, &child))
                break;
            XImage* pImage =
                XGetImage(pDisplay, attr.root, x, y, kPageWidth, kPageHeight, AllPlanes, ZPixmap);
            if (!pImage)
                continue;
            if (IsBlank(pImage)) {
                if (nFirstBlank < 0) {
                    nFirstBlank = nFrames;
                    if (!strShot.empty())
                        SaveShot(pImage, strShot);
                }
                ++nBlank;
            }
            if (ShowsPicture(pImage, samples)) {
                if (nFirstPicture < 0)
                    nFirstPicture = nFrames;
                ++nPicture;
            }
            ++nFrames;
            XDestroyImage(pImage);
        }
    }
    std::printf("mapped %d\nframes %d\nblank %d\npicture %d\nfirst_picture_frame %d\n"
                "first_blank_frame %d\n",
                window ? 1 : 0, nFrames, nBlank, nPicture, nFirstPicture, nFirstBlank);
    XCloseDisplay(pDisplay);
    return 0;
}

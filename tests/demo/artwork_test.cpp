// The launcher's artwork: a baseline 640 x 480 JPEG whose right-hand part, where the menu's
// link tables stand, stays light enough for dark link text; and a 32 x 32 icon holding one
// 24-bit BMP image.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "testsupport.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using testsupport::ReadFile;

unsigned U8(const std::string& s, std::size_t n) {
    return static_cast<unsigned char>(s[n]);
}
unsigned U16Be(const std::string& s, std::size_t n) {
    return U8(s, n) << 8 | U8(s, n + 1);
}
unsigned U16Le(const std::string& s, std::size_t n) {
    return U8(s, n) | U8(s, n + 1) << 8;
}
uint32_t U32Le(const std::string& s, std::size_t n) {
    return U16Le(s, n) | U16Le(s, n + 2) << 16;
}

struct JpegFrame {
    unsigned nMarker = 0; // the SOFn marker's second byte
    unsigned nWidth = 0, nHeight = 0, nComponents = 0;
    int nFrames = 0;
};

// Walks the marker segments up to the first scan and notes the frame header(s).
bool ReadJpegFrame(const std::string& s, JpegFrame& frame) {
    if (s.size() < 4 || U8(s, 0) != 0xFF || U8(s, 1) != 0xD8)
        return false;
    std::size_t n = 2;
    while (n + 4 <= s.size()) {
        if (U8(s, n) != 0xFF)
            return false;
        unsigned nMarker = U8(s, n + 1);
        unsigned nLength = U16Be(s, n + 2);
        if (nMarker == 0xDA)
            return frame.nFrames > 0;
        bool bFrame = nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 &&
                      nMarker != 0xCC;
        if (bFrame && n + 10 <= s.size()) {
            frame.nMarker = nMarker;
            frame.nHeight = U16Be(s, n + 5);
            frame.nWidth = U16Be(s, n + 7);
            frame.nComponents = U8(s, n + 9);
            ++frame.nFrames;
        }
        n += 2 + nLength;
    }
    return false;
}

TEST(Artwork, BackgroundIsABaselineJpegOfTheWindowsSize) {
    JpegFrame frame;
    ASSERT_TRUE(ReadJpegFrame(ReadFile(VELMORA_BACKGROUND_JPG), frame));
    EXPECT_EQ(frame.nFrames, 1);
    EXPECT_EQ(frame.nMarker, 0xC0u) << "not a baseline frame (SOF0)";
    EXPECT_EQ(frame.nWidth, 640u);
    EXPECT_EQ(frame.nHeight, 480u);
    EXPECT_EQ(frame.nComponents, 3u);
}

double Luminance(const guchar* p) {
    auto linear = [](guchar c) {
        double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
}

// The darkest pixel of a rectangle, as relative luminance (0 black, 1 white).
double DarkestIn(GdkPixbuf* pPixbuf, int x0, int y0, int x1, int y1) {
    int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    int nChannels = gdk_pixbuf_get_n_channels(pPixbuf);
    const guchar* pPixels = gdk_pixbuf_read_pixels(pPixbuf);
    double dMin = 1.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            dMin = std::fmin(dMin, Luminance(pPixels + y * nStride + x * nChannels));
    return dMin;
}

TEST(Artwork, LinkAreasAreLightEnoughForDarkText) {
    GError* pError = nullptr;
    GdkPixbuf* pPixbuf = gdk_pixbuf_new_from_file(VELMORA_BACKGROUND_JPG, &pError);
    ASSERT_NE(pPixbuf, nullptr) << (pError ? pError->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pPixbuf), 640);
    ASSERT_EQ(gdk_pixbuf_get_height(pPixbuf), 480);
    // Luminance 0.6 gives the links' navy (#1B2A73) a contrast of more than 8 : 1.
    EXPECT_GE(DarkestIn(pPixbuf, 370, 70, 640, 330), 0.6) << "the command links' area";
    EXPECT_GE(DarkestIn(pPixbuf, 370, 392, 640, 480), 0.6) << "the web and e-mail links' area";
    g_object_unref(pPixbuf);
}

TEST(Artwork, IconIsOne32By32ImageOf24Bits) {
    std::string s = ReadFile(VELMORA_ICON_ICO);
    const std::size_t nImage = 40 + 32 * 32 * 3 + 32 * 4; // header, BGR rows, AND mask
    ASSERT_EQ(s.size(), 6 + 16 + nImage);
    EXPECT_EQ(U16Le(s, 0), 0u); // reserved
    EXPECT_EQ(U16Le(s, 2), 1u); // icon
    EXPECT_EQ(U16Le(s, 4), 1u); // one image
    EXPECT_EQ(U8(s, 6), 32u);   // width
    EXPECT_EQ(U8(s, 7), 32u);   // height
    EXPECT_EQ(U8(s, 8), 0u);    // no palette
    EXPECT_EQ(U16Le(s, 12), 24u);
    EXPECT_EQ(U32Le(s, 14), nImage);
    EXPECT_EQ(U32Le(s, 18), 22u);
    EXPECT_EQ(U32Le(s, 22), 40u); // BITMAPINFOHEADER
    EXPECT_EQ(U32Le(s, 26), 32u); // width
    EXPECT_EQ(U32Le(s, 30), 64u); // height: colour and mask
    EXPECT_EQ(U16Le(s, 34), 1u);  // planes
    EXPECT_EQ(U16Le(s, 36), 24u); // bits per pixel
    EXPECT_EQ(U32Le(s, 38), 0u);  // uncompressed

    GError* pError = nullptr;
    GdkPixbuf* pPixbuf = gdk_pixbuf_new_from_file(VELMORA_ICON_ICO, &pError);
    ASSERT_NE(pPixbuf, nullptr) << (pError ? pError->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pPixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pPixbuf), 32);
    g_object_unref(pPixbuf);
}

} // namespace

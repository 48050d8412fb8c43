// The window's icon image on Linux: of the .ico file the icon resource holds, the image of the
// standard size, as Windows loads it; GTK's loader alone would take the largest.
#include "platform/gtk/iconimage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Entry {
    int nSize; // 256 is written as 0
    unsigned nBits;
    std::string strImage;
};

void PutU16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void PutU32(std::string& s, std::uint32_t v) {
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

std::string MakeEntry(const Entry& e, std::uint32_t nOffset, std::uint32_t cbImage) {
    std::string s;
    s += static_cast<char>(e.nSize & 0xFF);
    s += static_cast<char>(e.nSize & 0xFF);
    s += '\0';
    s += '\0';
    PutU16(s, 1);
    PutU16(s, e.nBits);
    PutU32(s, cbImage);
    PutU32(s, nOffset);
    return s;
}

// An .ico file of the given images, laid out as icon files are.
std::string MakeIco(const std::vector<Entry>& entries) {
    std::string strHead, strImages;
    PutU16(strHead, 0);
    PutU16(strHead, 1);
    PutU16(strHead, static_cast<unsigned>(entries.size()));
    std::uint32_t nOffset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        const std::uint32_t cb = static_cast<std::uint32_t>(e.strImage.size());
        strHead += MakeEntry(e, nOffset + static_cast<std::uint32_t>(strImages.size()), cb);
        strImages += e.strImage;
    }
    return strHead + strImages;
}

std::string Pick(const std::string& strIco, int nSize) {
    return iconimage::PickImage(reinterpret_cast<const unsigned char*>(strIco.data()),
                                strIco.size(), nSize);
}

TEST(IconImage, TheImageOfTheSizeAskedForBecomesAFileOfItsOwn) {
    const Entry small = {16, 32, "sixteen"}, window = {32, 24, "thirty-two, 24 bits"},
                deep = {32, 32, "thirty-two, 32 bits"}, shallow = {32, 8, "thirty-two, 8 bits"},
                big = {256, 32, "\x89PNG two hundred fifty-six"};
    struct Case {
        const char* pszName;
        std::vector<Entry> entries;
        int nSize;
        Entry expected;
    };
    const Case cases[] = {
        {"one of four sizes", {small, window, {48, 32, "forty-eight"}, big}, 32, window},
        {"the largest first", {big, window, small}, 32, window},
        {"of two with that size, more bits", {shallow, deep, small}, 32, deep},
        {"256 pixels, written as 0", {small, window, big}, 256, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Pick(MakeIco(c.entries), c.nSize), MakeIco({c.expected}));
    }
}

TEST(IconImage, AFileWithoutThatSizeIsLeftToTheLoader) {
    const std::string strIco = MakeIco({{16, 32, "sixteen"}, {48, 32, "forty-eight"}});
    EXPECT_EQ(Pick(strIco, 32), strIco);
}

TEST(IconImage, ADamagedFileGivesNothing) {
    const std::string strGood = MakeIco({{16, 32, "sixteen"}, {32, 24, "thirty-two"}});
    std::string strCursor = strGood;
    strCursor[2] = 2;
    std::string strNoImages = strGood;
    strNoImages[4] = 0;
    std::string strCountPastEnd = strGood;
    strCountPastEnd[4] = 9;
    // The first entry's image past the end of the file, by its offset and by its size; the
    // entry that is asked for is sound, the file is not.
    std::string strOffsetPastEnd = strGood;
    strOffsetPastEnd[6 + 12] = static_cast<char>(strGood.size());
    std::string strSizePastEnd = strGood;
    strSizePastEnd[6 + 8] = static_cast<char>(strGood.size());
    std::string strEmptyImage = strGood;
    strEmptyImage[6 + 8] = 0;
    const struct {
        const char* pszName;
        std::string strIco;
    } cases[] = {
        {"nothing", ""},
        {"a header alone", strGood.substr(0, 6)},
        {"a cursor file", strCursor},
        {"no images", strNoImages},
        {"more entries than the file holds", strCountPastEnd},
        {"an image that starts past the end", strOffsetPastEnd},
        {"an image that runs past the end", strSizePastEnd},
        {"an image of no bytes", strEmptyImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Pick(c.strIco, 32), "");
    }
    EXPECT_EQ(iconimage::PickImage(nullptr, 100, 32), "");
}

unsigned U16At(const std::string& s, std::size_t n) {
    return static_cast<unsigned char>(s[n]) | static_cast<unsigned char>(s[n + 1]) << 8;
}

struct Rgb {
    unsigned char r, g, b;
};

bool operator==(const Rgb& a, const Rgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << +c.r << ", " << +c.g << ", " << +c.b << ")";
}

// An icon image as a BMP of nSize pixels and nBits (8 with a palette of two, 24 or 32): the
// top-left quarter in colour a, the rest in b, the top-left pixel transparent by the AND mask.
// Colour rows and mask rows are both bottom-up, each padded to 4 bytes.
std::string MakeBitmap(int nSize, unsigned nBits, Rgb a, Rgb b) {
    const unsigned nColours = nBits == 8 ? 2 : 0;
    const int nColourRow = (nSize * static_cast<int>(nBits) / 8 + 3) / 4 * 4;
    const int nMaskRow = (nSize + 31) / 32 * 4;
    std::string s;
    PutU32(s, 40);
    PutU32(s, nSize);
    PutU32(s, 2 * nSize); // colour rows and mask
    PutU16(s, 1);
    PutU16(s, nBits);
    PutU32(s, 0); // BI_RGB
    PutU32(s, static_cast<std::uint32_t>((nColourRow + nMaskRow) * nSize));
    PutU32(s, 0);
    PutU32(s, 0);
    PutU32(s, nColours);
    PutU32(s, 0);
    for (const Rgb& c : {a, b})
        if (nColours)
            s += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r), '\0'};
    for (int row = nSize - 1; row >= 0; --row) {
        std::string strRow;
        for (int x = 0; x < nSize; ++x) {
            const bool bA = x < nSize / 2 && row < nSize / 2;
            const Rgb& c = bA ? a : b;
            if (nBits == 8) {
                strRow += static_cast<char>(bA ? 0 : 1);
                continue;
            }
            strRow += {static_cast<char>(c.b), static_cast<char>(c.g), static_cast<char>(c.r)};
            if (nBits == 32)
                strRow += static_cast<char>(x == 0 && row == 0 ? 0 : 0xFF);
        }
        strRow.resize(nColourRow, '\0');
        s += strRow;
    }
    for (int row = nSize - 1; row >= 0; --row) {
        std::string strRow(nMaskRow, '\0');
        if (row == 0)
            strRow[0] = static_cast<char>(0x80);
        s += strRow;
    }
    return s;
}

// The image as the window's icon gets it: through GTK's loader.
GdkPixbuf* Load(const std::string& strIco) {
    GdkPixbufLoader* pLoader = gdk_pixbuf_loader_new();
    GdkPixbuf* pPixbuf = nullptr;
    if (gdk_pixbuf_loader_write(pLoader, reinterpret_cast<const guchar*>(strIco.data()),
                                strIco.size(), nullptr) &&
        gdk_pixbuf_loader_close(pLoader, nullptr)) {
        pPixbuf = gdk_pixbuf_loader_get_pixbuf(pLoader);
        if (pPixbuf)
            g_object_ref(pPixbuf);
    }
    g_object_unref(pLoader);
    return pPixbuf;
}

struct Pixel {
    Rgb rgb;
    unsigned a;
};

Pixel PixelAt(GdkPixbuf* pPixbuf, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pPixbuf) + y * gdk_pixbuf_get_rowstride(pPixbuf) +
                      x * gdk_pixbuf_get_n_channels(pPixbuf);
    return {{p[0], p[1], p[2]}, gdk_pixbuf_get_has_alpha(pPixbuf) ? p[3] : 0xFFu};
}

// A vendor's .ico of several sizes and depths, the window's image neither first nor the only
// one of its size: the window gets that image, 32 x 32 of 24 bits, drawn as the file has it.
TEST(IconImage, OfAVendorsIconOfSeveralImagesTheWindowGetsThe32By32OfMostBits) {
    const Rgb kOrange = {0xE0, 0x80, 0x20}, kTeal = {0x10, 0x90, 0x88};
    const Rgb kRed = {0xFF, 0, 0}, kGrey = {0x80, 0x80, 0x80};
    const Entry window = {32, 24, MakeBitmap(32, 24, kOrange, kTeal)};
    const std::string strIco = MakeIco({{16, 32, MakeBitmap(16, 32, kRed, kGrey)},
                                        {48, 32, MakeBitmap(48, 32, kRed, kGrey)},
                                        {32, 8, MakeBitmap(32, 8, kRed, kGrey)},
                                        window});
    const std::string strImage = Pick(strIco, 32);
    ASSERT_EQ(strImage, MakeIco({window}));

    GdkPixbuf* pPixbuf = Load(strImage);
    ASSERT_NE(pPixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pPixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pPixbuf), 32);
    EXPECT_EQ(PixelAt(pPixbuf, 0, 0).a, 0u) << "transparent by the mask";
    const struct {
        int x, y;
        Rgb rgb;
    } cases[] = {{1, 0, kOrange}, {15, 15, kOrange}, {16, 15, kTeal},
                 {15, 16, kTeal}, {31, 31, kTeal},   {0, 31, kTeal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.x << ", " << c.y);
        const Pixel p = PixelAt(pPixbuf, c.x, c.y);
        EXPECT_EQ(p.a, 0xFFu);
        EXPECT_EQ(p.rgb, c.rgb);
    }
    g_object_unref(pPixbuf);
}

// The launcher's own icon is one image, 32 x 32 of 24 bits: the file as it is.
TEST(IconImage, TheLaunchersIconGivesItsWindowImage) {
    std::ifstream file(VELMORA_ICON_ICO, std::ios::binary);
    const std::string strIco((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    ASSERT_GT(strIco.size(), 6u + 16u);
    const std::string strImage = Pick(strIco, 32);
    EXPECT_EQ(strImage, strIco);
    ASSERT_GT(strImage.size(), 6u + 16u + 40u);
    EXPECT_EQ(U16At(strImage, 4), 1u) << "one image";
    EXPECT_EQ(static_cast<unsigned char>(strImage[6]), 32u);
    EXPECT_EQ(static_cast<unsigned char>(strImage[7]), 32u);
    const std::size_t nBitmap = 6 + 16;
    EXPECT_EQ(U16At(strImage, nBitmap + 4), 32u) << "BITMAPINFOHEADER width";
    EXPECT_EQ(U16At(strImage, nBitmap + 8), 64u) << "height: colour rows and mask";
    EXPECT_EQ(U16At(strImage, nBitmap + 14), 24u) << "bits per pixel";
    EXPECT_EQ(strImage.size(), nBitmap + 40 + 32 * 32 * 3 + 32 * 4);

    GdkPixbuf* pPixbuf = Load(strImage);
    ASSERT_NE(pPixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pPixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pPixbuf), 32);
    g_object_unref(pPixbuf);
}

} // namespace

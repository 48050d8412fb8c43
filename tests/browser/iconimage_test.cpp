// The window's icon image on Linux: of the .ico file the icon resource holds, the image of the
// standard size, as Windows loads it; GTK's loader alone would take the largest.
#include "platform/gtk/iconimage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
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

TEST(PickImage, TheImageOfTheSizeAskedForBecomesAFileOfItsOwn) {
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

TEST(PickImage, AFileWithoutThatSizeIsLeftToTheLoader) {
    const std::string strIco = MakeIco({{16, 32, "sixteen"}, {48, 32, "forty-eight"}});
    EXPECT_EQ(Pick(strIco, 32), strIco);
}

TEST(PickImage, ADamagedFileGivesNothing) {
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

// The launcher's own icon: its window gets the 32 x 32 image of 24 bits, the one Windows takes.
TEST(PickImage, TheLaunchersIconGivesItsWindowImage) {
    std::ifstream file(VELMORA_ICON_ICO, std::ios::binary);
    const std::string strIco((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    ASSERT_GT(strIco.size(), 6u + 16u);
    const std::string strImage = Pick(strIco, 32);
    ASSERT_GT(strImage.size(), 6u + 16u + 40u);
    EXPECT_EQ(U16At(strImage, 4), 1u) << "one image";
    EXPECT_EQ(static_cast<unsigned char>(strImage[6]), 32u);
    EXPECT_EQ(static_cast<unsigned char>(strImage[7]), 32u);
    const std::size_t nBitmap = 6 + 16;
    EXPECT_EQ(U16At(strImage, nBitmap + 4), 32u) << "BITMAPINFOHEADER width";
    EXPECT_EQ(U16At(strImage, nBitmap + 8), 64u) << "height: colour rows and mask";
    EXPECT_EQ(U16At(strImage, nBitmap + 14), 24u) << "bits per pixel";
    EXPECT_EQ(strImage.size(), nBitmap + 40 + 32 * 32 * 3 + 32 * 4);

    // The loader that the window's icon goes through reads it as that image.
    GdkPixbufLoader* pLoader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(pLoader, reinterpret_cast<const guchar*>(strImage.data()),
                                        strImage.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(pLoader, nullptr));
    GdkPixbuf* pPixbuf = gdk_pixbuf_loader_get_pixbuf(pLoader);
    ASSERT_NE(pPixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pPixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pPixbuf), 32);
    g_object_unref(pLoader);
}

} // namespace

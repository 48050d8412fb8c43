// Draws the launcher's artwork: the 640 x 480 menu background (baseline JPEG) and the 32 x 32
// window icon (an ICO holding one 24-bit BMP image). Run by the build; the pictures are ours,
// drawn from shapes and type so that nothing has to be kept as binary in the repository.
//
// Usage: velmora-artwork --background OUT.jpg --icon OUT.ico

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kWidth = 640;
const int kHeight = 480;
// The menu's link tables stand right of this line; everything drawn there stays pale.
const double kPanelLeft = 352.0;
const int kIconSize = 32;
const double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

const Rgb kNavy = {0x1B / 255.0, 0x2A / 255.0, 0x73 / 255.0};
const Rgb kNavyDeep = {0x10 / 255.0, 0x1A / 255.0, 0x4D / 255.0};
const Rgb kBlue = {0x2E / 255.0, 0x4F / 255.0, 0xB0 / 255.0};
const Rgb kRed = {0xB0 / 255.0, 0x00 / 255.0, 0x00 / 255.0};
const Rgb kSlate = {0x5A / 255.0, 0x66 / 255.0, 0x80 / 255.0};

void SetColour(cairo_t* cr, const Rgb& c, double a = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

void AddStop(cairo_pattern_t* p, double offset, const Rgb& c, double a = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, a);
}

void PathRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Lays out one line of text; the caller places it with the returned logical size.
PangoLayout* MakeText(cairo_t* cr, const char* pszText, const char* pszFont,
                      double dLetterSpacing) {
    PangoLayout* pLayout = pango_cairo_create_layout(cr);
    PangoFontDescription* pFont = pango_font_description_from_string(pszFont);
    pango_layout_set_font_description(pLayout, pFont);
    pango_font_description_free(pFont);
    if (dLetterSpacing != 0.0) {
        PangoAttrList* pAttrs = pango_attr_list_new();
        pango_attr_list_insert(
            pAttrs, pango_attr_letter_spacing_new(static_cast<int>(dLetterSpacing * PANGO_SCALE)));
        pango_layout_set_attributes(pLayout, pAttrs);
        pango_attr_list_unref(pAttrs);
    }
    pango_layout_set_text(pLayout, pszText, -1);
    return pLayout;
}

// Draws text with its baseline at (x, y); returns the width it took.
double DrawText(cairo_t* cr, const char* pszText, const char* pszFont, double x, double y,
                const Rgb& c, double a = 1.0, double dLetterSpacing = 0.0) {
    PangoLayout* pLayout = MakeText(cr, pszText, pszFont, dLetterSpacing);
    int nBaseline = pango_layout_get_baseline(pLayout);
    PangoRectangle logical;
    pango_layout_get_extents(pLayout, nullptr, &logical);
    SetColour(cr, c, a);
    cairo_move_to(cr, x, y - static_cast<double>(nBaseline) / PANGO_SCALE);
    pango_cairo_show_layout(cr, pLayout);
    g_object_unref(pLayout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

double MeasureText(cairo_t* cr, const char* pszText, const char* pszFont,
                   double dLetterSpacing = 0.0) {
    PangoLayout* pLayout = MakeText(cr, pszText, pszFont, dLetterSpacing);
    PangoRectangle logical;
    pango_layout_get_extents(pLayout, nullptr, &logical);
    g_object_unref(pLayout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// The maker's mark: a "V" of two slanted bars; the right one stops short along the left one,
// a fine gap apart. Drawn in a box of size s at (x, y).
void DrawMakerMark(cairo_t* cr, double x, double y, double s, const Rgb& left, const Rgb& right) {
    const double w = s * 0.30;
    const double k = (s - w) / 2; // how far a bar's edge moves sideways over the full height
    const double g = s * 0.07;
    SetColour(cr, left);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_line_to(cr, x + w + k, y + s);
    cairo_line_to(cr, x + k, y + s);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Where the right bar's inner and outer edges meet the left bar's edge moved by the gap.
    double uInner = (s - 2 * w - g) / (2 * k);
    double uOuter = (s - w - g) / (2 * k);
    SetColour(cr, right);
    cairo_move_to(cr, x + s - w, y);
    cairo_line_to(cr, x + s, y);
    cairo_line_to(cr, x + s - uOuter * k, y + uOuter * s);
    cairo_line_to(cr, x + s - w - uInner * k, y + uInner * s);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void DrawBackdrop(cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, kHeight, kPanelLeft, 0);
    AddStop(p, 0.0, {0.875, 0.905, 0.955});
    AddStop(p, 1.0, {0.965, 0.975, 0.990});
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);

    // The link panel: near white, set off from the artwork by a soft shadow.
    cairo_pattern_t* pShade = cairo_pattern_create_linear(kPanelLeft - 14, 0, kPanelLeft, 0);
    AddStop(pShade, 0.0, kNavy, 0.0);
    AddStop(pShade, 1.0, kNavy, 0.07);
    cairo_set_source(cr, pShade);
    cairo_rectangle(cr, kPanelLeft - 14, 0, 14, kHeight);
    cairo_fill(cr);
    cairo_pattern_destroy(pShade);

    cairo_pattern_t* pPanel = cairo_pattern_create_linear(kPanelLeft, 0, kWidth, kHeight);
    AddStop(pPanel, 0.0, {0.985, 0.988, 0.996});
    AddStop(pPanel, 1.0, {1.0, 1.0, 1.0});
    cairo_set_source(cr, pPanel);
    cairo_rectangle(cr, kPanelLeft, 0, kWidth - kPanelLeft, kHeight);
    cairo_fill(cr);
    cairo_pattern_destroy(pPanel);

    SetColour(cr, kNavy, 0.16);
    cairo_rectangle(cr, kPanelLeft, 0, 1, kHeight);
    cairo_fill(cr);
}

// Faint rings spreading from the emblem, like a signal between server and clients.
void DrawRings(cairo_t* cr, double cx, double cy) {
    cairo_save(cr);
    cairo_set_line_width(cr, 1.2);
    for (int i = 0; i < 9; ++i) {
        double r = 150.0 + i * 34.0;
        double a = 0.11 - i * 0.01;
        SetColour(cr, kNavy, a);
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void DrawHeader(cairo_t* cr) {
    const double h = 54.0;
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, kWidth, 0);
    AddStop(p, 0.0, kNavyDeep);
    AddStop(p, 0.55, kNavy);
    AddStop(p, 1.0, {0x24 / 255.0, 0x3A / 255.0, 0x8C / 255.0});
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, kWidth, h);
    cairo_fill(cr);
    cairo_pattern_destroy(p);

    // A fine highlight along the top edge and the red rule beneath the band.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
    cairo_rectangle(cr, 0, 0, kWidth, 1);
    cairo_fill(cr);
    SetColour(cr, kRed);
    cairo_rectangle(cr, 0, h, kWidth, 3);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.10);
    cairo_rectangle(cr, 0, h + 3, kWidth, 2);
    cairo_fill(cr);

    DrawMakerMark(cr, 26, 15, 24, {1, 1, 1}, {0xE8 / 255.0, 0x3A / 255.0, 0x3A / 255.0});
    double x = 62;
    x += DrawText(cr, "VELMORA", "URW Gothic Demi 19px", x, 35, {1, 1, 1}, 1.0, 3.0);
    DrawText(cr, "SYSTEMS", "URW Gothic Book 19px", x + 8, 35, {0.78, 0.84, 0.96}, 1.0, 3.0);

    const char* pszTagline = "Document management for the connected office";
    const char* pszTagFont = "Nimbus Sans 11px";
    double w = MeasureText(cr, pszTagline, pszTagFont, 0.4);
    DrawText(cr, pszTagline, pszTagFont, kWidth - 24 - w, 33, {0.74, 0.80, 0.93}, 1.0, 0.4);
}

// One sheet of paper with a folded corner; (0, 0) is its top left.
void PathSheet(cairo_t* cr, double w, double h, double fold) {
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, w - fold, 0);
    cairo_line_to(cr, w, fold);
    cairo_line_to(cr, w, h);
    cairo_line_to(cr, 0, h);
    cairo_close_path(cr);
}

void DrawSheet(cairo_t* cr, double cx, double cy, double angle, double shade, bool bFront) {
    const double w = 80, h = 104, fold = 20;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -w / 2, -h / 2);

    cairo_save(cr);
    cairo_translate(cr, 3, 4);
    PathSheet(cr, w, h, fold);
    cairo_set_source_rgba(cr, 0, 0, 0.1, 0.22);
    cairo_fill(cr);
    cairo_restore(cr);

    PathSheet(cr, w, h, fold);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, shade, shade, std::fmin(1.0, shade + 0.02));
    cairo_pattern_add_color_stop_rgb(p, 1, shade - 0.07, shade - 0.05, shade);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);

    // The folded corner.
    cairo_move_to(cr, w - fold, 0);
    cairo_line_to(cr, w - fold, fold);
    cairo_line_to(cr, w, fold);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, shade - 0.16, shade - 0.13, shade - 0.06);
    cairo_fill(cr);

    if (bFront) {
        // Lines of text, and the product's "V" on the page.
        SetColour(cr, kNavy, 0.85);
        cairo_rectangle(cr, 12, 14, 34, 5);
        cairo_fill(cr);
        SetColour(cr, kSlate, 0.45);
        for (int i = 0; i < 3; ++i) {
            cairo_rectangle(cr, 12, 28 + i * 9, (i == 2 ? 36 : 56), 3);
            cairo_fill(cr);
        }
        DrawMakerMark(cr, 22, 60, 36, kNavy, kRed);
    }
    cairo_restore(cr);
}

void DrawEmblem(cairo_t* cr, double cx, double cy) {
    const double r = 112.0;

    // Shadow under the disc.
    cairo_save(cr);
    cairo_translate(cr, cx + 4, cy + 10);
    cairo_scale(cr, 1.0, 1.0);
    cairo_pattern_t* pShadow = cairo_pattern_create_radial(0, 0, r * 0.8, 0, 0, r * 1.12);
    cairo_pattern_add_color_stop_rgba(pShadow, 0, 0.05, 0.08, 0.25, 0.30);
    cairo_pattern_add_color_stop_rgba(pShadow, 1, 0.05, 0.08, 0.25, 0.0);
    cairo_set_source(cr, pShadow);
    cairo_arc(cr, 0, 0, r * 1.12, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(pShadow);
    cairo_restore(cr);

    // The disc: deep blue, lit from the upper left.
    cairo_pattern_t* pDisc =
        cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.45, r * 0.1, cx, cy, r * 1.05);
    AddStop(pDisc, 0.0, {0x4A / 255.0, 0x6D / 255.0, 0xCC / 255.0});
    AddStop(pDisc, 0.55, kBlue);
    AddStop(pDisc, 1.0, kNavyDeep);
    cairo_set_source(cr, pDisc);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(pDisc);

    // Rim: a white ring and a fine inner line.
    cairo_set_line_width(cr, 5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
    cairo_arc(cr, cx, cy, r - 2.5, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_arc(cr, cx, cy, r - 12, 0, 2 * kPi);
    cairo_stroke(cr);

    // The orbit: the server in the middle, its clients on a red ring around the sheets.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -0.35);
    cairo_scale(cr, 1.0, 0.36);
    cairo_set_line_width(cr, 4.5);
    cairo_arc(cr, 0, 0, r * 0.86, 0, 2 * kPi);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 0xE0 / 255.0, 0x30 / 255.0, 0x30 / 255.0, 0.9);
    cairo_stroke(cr);

    // Sheets fanned out: two behind, one in front.
    DrawSheet(cr, cx - 20, cy + 4, -0.30, 0.80, false);
    DrawSheet(cr, cx + 22, cy + 2, 0.26, 0.86, false);
    DrawSheet(cr, cx, cy - 4, 0.0, 1.0, true);

    // The front half of the orbit passes over the sheets, with three client nodes on it.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -0.35);
    cairo_scale(cr, 1.0, 0.36);
    cairo_arc(cr, 0, 0, r * 0.86, 0.15, kPi - 0.15);
    cairo_restore(cr);
    cairo_set_line_width(cr, 4.5);
    cairo_set_source_rgba(cr, 0xE0 / 255.0, 0x30 / 255.0, 0x30 / 255.0, 0.95);
    cairo_stroke(cr);

    const double nodes[] = {0.55, 1.6, 3.7};
    for (double t : nodes) {
        double ex = r * 0.86 * std::cos(t);
        double ey = r * 0.86 * 0.36 * std::sin(t);
        double rot = -0.35;
        double nx = cx + ex * std::cos(rot) - ey * std::sin(rot);
        double ny = cy + ex * std::sin(rot) + ey * std::cos(rot);
        cairo_arc(cr, nx, ny, 7.5, 0, 2 * kPi);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 3);
        SetColour(cr, kRed);
        cairo_stroke(cr);
    }

    // A gloss over the upper half of the disc.
    cairo_save(cr);
    cairo_arc(cr, cx, cy, r - 6, 0, 2 * kPi);
    cairo_clip(cr);
    cairo_pattern_t* pGloss = cairo_pattern_create_linear(0, cy - r, 0, cy);
    cairo_pattern_add_color_stop_rgba(pGloss, 0, 1, 1, 1, 0.16);
    cairo_pattern_add_color_stop_rgba(pGloss, 1, 1, 1, 1, 0.0);
    cairo_set_source(cr, pGloss);
    cairo_arc(cr, cx - r * 0.1, cy - r * 1.15, r * 1.25, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(pGloss);
    cairo_restore(cr);
}

void DrawProductLogo(cairo_t* cr) {
    const double x = 30, y = 430;
    double w = DrawText(cr, "Velmora", "URW Gothic Demi 50px", x, y, kNavy, 1.0, 0.5);
    // The red dot of the word mark.
    SetColour(cr, kRed);
    cairo_arc(cr, x + w + 7, y - 5, 5.5, 0, 2 * kPi);
    cairo_fill(cr);

    SetColour(cr, kNavy, 0.35);
    cairo_rectangle(cr, x + 2, y + 12, 292, 1);
    cairo_fill(cr);
    DrawText(cr, "DOCUMENT MANAGEMENT SUITE", "Nimbus Sans Bold 11px", x + 2, y + 30, kSlate, 1.0,
             2.2);
    DrawText(cr, "Server & Client  \xC2\xB7  Version 3.2", "Nimbus Sans 11px", x + 2, y + 45,
             kSlate, 0.9, 0.6);
}

void DrawFooter(cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, kHeight - 6, 0, kHeight);
    AddStop(p, 0.0, kNavy, 0.0);
    AddStop(p, 1.0, kNavy, 0.10);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, kHeight - 6, kWidth, 6);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

void DrawBackground(cairo_t* cr) {
    const double cx = 178, cy = 232;
    DrawBackdrop(cr);
    DrawRings(cr, cx, cy);
    DrawHeader(cr);
    DrawEmblem(cr, cx, cy);
    DrawProductLogo(cr);
    DrawFooter(cr);
}

void DrawIcon(cairo_t* cr) {
    const double s = kIconSize;
    PathRoundedRect(cr, 0.5, 0.5, s - 1, s - 1, 5);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, s, s);
    AddStop(p, 0.0, {0x3A / 255.0, 0x5C / 255.0, 0xC0 / 255.0});
    AddStop(p, 1.0, kNavyDeep);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    DrawMakerMark(cr, 5, 6, 22, {1, 1, 1}, {0xFF / 255.0, 0x4A / 255.0, 0x4A / 255.0});
}

// Turns the cairo surface (premultiplied ARGB) into an opaque RGB pixbuf over white.
GdkPixbuf* MakeOpaquePixbuf(cairo_surface_t* pSurface) {
    int w = cairo_image_surface_get_width(pSurface);
    int h = cairo_image_surface_get_height(pSurface);
    int nStride = cairo_image_surface_get_stride(pSurface);
    const unsigned char* pSrc = cairo_image_surface_get_data(pSurface);
    GdkPixbuf* pPixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!pPixbuf)
        return nullptr;
    int nDstStride = gdk_pixbuf_get_rowstride(pPixbuf);
    unsigned char* pDst = gdk_pixbuf_get_pixels(pPixbuf);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, pSrc + y * nStride + x * 4, 4);
            unsigned a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            unsigned char* d = pDst + y * nDstStride + x * 3;
            d[0] = static_cast<unsigned char>(r + (255 - a));
            d[1] = static_cast<unsigned char>(g + (255 - a));
            d[2] = static_cast<unsigned char>(b + (255 - a));
        }
    }
    return pPixbuf;
}

bool WriteBackground(const char* pszPath) {
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(pSurface);
    DrawBackground(cr);
    cairo_destroy(cr);
    cairo_surface_flush(pSurface);
    GdkPixbuf* pPixbuf = MakeOpaquePixbuf(pSurface);
    cairo_surface_destroy(pSurface);
    if (!pPixbuf)
        return false;
    // gdk-pixbuf writes a baseline (sequential) JPEG; the browser control of old wants that.
    GError* pError = nullptr;
    gboolean bOk = gdk_pixbuf_save(pPixbuf, pszPath, "jpeg", &pError, "quality", "92", nullptr);
    g_object_unref(pPixbuf);
    if (!bOk) {
        std::fprintf(stderr, "velmora-artwork: cannot write %s: %s\n", pszPath,
                     pError ? pError->message : "unknown error");
        if (pError)
            g_error_free(pError);
        return false;
    }
    return true;
}

void PutU16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// An ICO file with one 24-bit BMP image: header, one directory entry, BITMAPINFOHEADER (height
// doubled for the AND mask), the colour rows bottom-up in BGR, then the 1-bit AND mask.
std::vector<unsigned char> EncodeIco(cairo_surface_t* pSurface) {
    const int s = kIconSize;
    const int nColourRow = s * 3;             // 96 bytes: already a multiple of 4
    const int nMaskRow = ((s + 31) / 32) * 4; // 4 bytes
    const uint32_t nImage = 40 + nColourRow * s + nMaskRow * s;
    int nStride = cairo_image_surface_get_stride(pSurface);
    const unsigned char* pSrc = cairo_image_surface_get_data(pSurface);

    std::vector<unsigned char> out;
    PutU16(out, 0); // reserved
    PutU16(out, 1); // type: icon
    PutU16(out, 1); // one image
    out.push_back(static_cast<unsigned char>(s));
    out.push_back(static_cast<unsigned char>(s));
    out.push_back(0); // no palette
    out.push_back(0);
    PutU16(out, 1);  // planes
    PutU16(out, 24); // bits per pixel
    PutU32(out, nImage);
    PutU32(out, 22); // offset of the image: right after this entry

    PutU32(out, 40);
    PutU32(out, s);
    PutU32(out, 2 * s);
    PutU16(out, 1);
    PutU16(out, 24);
    PutU32(out, 0); // BI_RGB
    PutU32(out, nColourRow * s + nMaskRow * s);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);

    std::vector<unsigned char> mask(static_cast<std::size_t>(nMaskRow) * s, 0);
    for (int row = s - 1; row >= 0; --row) {
        for (int x = 0; x < s; ++x) {
            uint32_t v;
            std::memcpy(&v, pSrc + row * nStride + x * 4, 4);
            unsigned a = v >> 24;
            unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (a < 128) {
                // Transparent: black colour, mask bit set.
                r = g = b = 0;
                std::size_t nMaskIndex = static_cast<std::size_t>(s - 1 - row) * nMaskRow + x / 8;
                mask[nMaskIndex] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else {
                r = r * 255 / a;
                g = g * 255 / a;
                b = b * 255 / a;
            }
            out.push_back(static_cast<unsigned char>(b));
            out.push_back(static_cast<unsigned char>(g));
            out.push_back(static_cast<unsigned char>(r));
        }
    }
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

bool WriteIcon(const char* pszPath) {
    cairo_surface_t* pSurface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
    cairo_t* cr = cairo_create(pSurface);
    DrawIcon(cr);
    cairo_destroy(cr);
    cairo_surface_flush(pSurface);
    std::vector<unsigned char> bytes = EncodeIco(pSurface);
    cairo_surface_destroy(pSurface);

    FILE* pFile = std::fopen(pszPath, "wb");
    if (!pFile) {
        std::fprintf(stderr, "velmora-artwork: cannot create %s\n", pszPath);
        return false;
    }
    bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    bOk = (std::fclose(pFile) == 0) && bOk;
    if (!bOk)
        std::fprintf(stderr, "velmora-artwork: cannot write %s\n", pszPath);
    return bOk;
}

int PrintUsage() {
    std::fprintf(stderr, "usage: velmora-artwork --background OUT.jpg --icon OUT.ico\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* pszBackground = nullptr;
    const char* pszIcon = nullptr;
    for (int i = 1; i < argc; ++i) {
        bool bHasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--background") == 0 && bHasValue)
            pszBackground = argv[++i];
        else if (std::strcmp(argv[i], "--icon") == 0 && bHasValue)
            pszIcon = argv[++i];
        else
            return PrintUsage();
    }
    if (!pszBackground && !pszIcon)
        return PrintUsage();
    if (pszBackground && !WriteBackground(pszBackground))
        return 1;
    if (pszIcon && !WriteIcon(pszIcon))
        return 1;
    return 0;
}

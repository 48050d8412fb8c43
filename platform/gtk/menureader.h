// The launcher's menu page read from the text written into the view, and laid out as the engine
// lays it out, for the view that draws it without an engine. It reads the page the launcher
// writes (a background picture, tables placed absolutely, one right-aligned link a row), not
// HTML in general; a page it cannot read gives every link of the text in a plain column over the
// first res:// picture. No GTK: tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace menureader {

// 0xRRGGBB.
using Colour = std::uint32_t;

struct Link {
    std::string strText;   // as shown, entities decoded
    std::string strHref;   // as written
    std::string strTarget; // empty when none
    double pxFont = 16;
    Colour colour = 0x000000;
    // The box of the link's text in page pixels, set by Lay.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Where the page puts the link: its table and the line breaks in front of it in its cell.
    int nTable = -1;
    int nBreaks = 0;
};

struct Table {
    double left = 0;
    double top = 0;
    double spacing = 0;
    double padding = 0;
    double pxFont = 16; // the cells' own text size
    bool bRightAligned = true;
};

struct Page {
    // The first res:// picture: the body's background, or any res:// URL in the text.
    std::string strPicture;
    // False when the text is not the launcher's page: the links then stand in a plain column.
    bool bTemplate = false;
    std::vector<Table> tables;
    std::vector<Link> links;
    Colour hoverColour = 0x880000;
    Colour hoverBorderColour = 0xB00000;
    double hoverBorderWidth = 2;
};

Page Read(const std::string& strHtml);

// A face's vertical metrics at one size, as the engine rounds them for its line boxes.
struct LineMetrics {
    int ascent = 0;
    int descent = 0;
    int lineGap = 0;
};

class Measure {
  public:
    virtual double Width(const std::string& strText, double pxFont) = 0;
    virtual LineMetrics Line(double pxFont) = 0;

  protected:
    ~Measure() = default;
};

// Sets every link's box.
void Lay(Page& page, Measure& measure);

// The page's text as written: entities decoded (&amp; &lt; &gt; &quot; &#39; &nbsp; and numeric
// ones), runs of white space one space.
std::string DecodeText(const std::string& strRaw);

} // namespace menureader

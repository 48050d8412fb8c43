// The native menu's reading of the written page: the launcher's own page read whole and laid out
// where the engine lays it out; any other text gives its links in a plain column.
#include "platform/gtk/menureader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using menureader::Link;
using menureader::Page;

// The page as the launcher writes it in English (tests/app/menupage_test.cpp holds it to the
// writer).
const std::string kLaunchersPage =
    "<html><style> td {font-family:tahoma,arial;font-weight:bold; font-size:18px;}"
    "a {color:black; text-decoration:none;}"
    "a:hover { border-bottom:solid 2px #b00000;color:#800;}"
    ".a1 { color:#1B2A73; font-size:16px; }</style>"
    "<script>function nf(){event.cancelBubble=true;event.returnValue=false;}</script>"
    "<body scroll=no onselectstart='nf()' oncontextmenu='nf()' "
    "style='border:none;background-image:url(res:///opt/v%20m/setup/IMG/#129);'>"
    "<table border=0 cellpadding=2px cellspacing=12px "
    "style='position:absolute;top:122px;left:370px'>"
    "<tr><td align=right><a href='/p1'>Velmora Product Info</a>"
    "<tr><td align=right><a href='/p2'>Install Guide</a>"
    "<tr><td align=right><a href='/a1'>Install Velmora Server</a>"
    "<tr><td align=right><a href='/a2'>Install Velmora Client</a>"
    "<tr><td align=right><br><br><br><a href='/exit'>EXIT</a></table>"
    "<table border=0 cellpadding=2px cellspacing=10px "
    "style='position:absolute;top:392px;left:409px;'>"
    "<tr><td align=right><a href='https://www.velmora.example/' target=blank "
    "class=a1>www.velmora.example</a>"
    "<tr><td align=right><a href='mailto:support@velmora.example' "
    "class=a1>support@velmora.example</a></table></body></html>";

// Ten pixels a character at 18 px, the engine's rounded metrics of the carried face.
class FixedMeasure : public menureader::Measure {
  public:
    // Width grows with the font size, so 23 characters are 230 wide at 18 px and about 204.4 at 16
    // px.
    double Width(const std::string& strText, double pxFont) override {
        return static_cast<double>(strText.size()) * 10 * pxFont / 18;
    }
    // A full line is the sum of the three, 21 at 18 px and 18 at 16 px, while a link's box covers
    // only ascent and descent, 20 and 17. The layout test depends on that difference.
    menureader::LineMetrics Line(double pxFont) override {
        menureader::LineMetrics line;
        line.ascent = pxFont >= 18 ? 16 : 14;
        line.descent = pxFont >= 18 ? 4 : 3;
        line.lineGap = 1;
        return line;
    }
};

std::vector<std::string> TextsOf(const Page& page) {
    std::vector<std::string> texts;
    for (const Link& link : page.links)
        texts.push_back(link.strText);
    return texts;
}

// Checks the parsed values before any layout: the order of the links, the style each one ends up
// with, and the table that holds it.
TEST(MenuReader, ReadsTheLaunchersPageWhole) {
    const Page page = menureader::Read(kLaunchersPage);
    EXPECT_TRUE(page.bTemplate);
    // The address stays as written, with %20 and # not decoded.
    EXPECT_EQ(page.strPicture, "res:///opt/v%20m/setup/IMG/#129");
    ASSERT_EQ(page.links.size(), 7u);
    struct Expected {
        const char* pszText;
        const char* pszHref;
        const char* pszTarget;
        double pxFont;
        menureader::Colour colour;
        int nTable;
        int nBreaks;
    };
    // The first five links take 18 px from the td rule and black from the a rule; the class a1
    // changes both for the last two. EXIT carries the three br tags written before it in its cell,
    // and nTable counts the tables from 0.
    const Expected expected[] = {
        {"Velmora Product Info", "/p1", "", 18, 0x000000, 0, 0},
        {"Install Guide", "/p2", "", 18, 0x000000, 0, 0},
        {"Install Velmora Server", "/a1", "", 18, 0x000000, 0, 0},
        {"Install Velmora Client", "/a2", "", 18, 0x000000, 0, 0},
        {"EXIT", "/exit", "", 18, 0x000000, 0, 3},
        {"www.velmora.example", "https://www.velmora.example/", "blank", 16, 0x1B2A73, 1, 0},
        {"support@velmora.example", "mailto:support@velmora.example", "", 16, 0x1B2A73, 1, 0},
    };
    for (std::size_t i = 0; i < page.links.size(); ++i) {
        const Link& link = page.links[i];
        EXPECT_EQ(link.strText, expected[i].pszText) << i;
        EXPECT_EQ(link.strHref, expected[i].pszHref) << i;
        EXPECT_EQ(link.strTarget, expected[i].pszTarget) << i;
        EXPECT_EQ(link.pxFont, expected[i].pxFont) << i;
        EXPECT_EQ(link.colour, expected[i].colour) << i;
        EXPECT_EQ(link.nTable, expected[i].nTable) << i;
        EXPECT_EQ(link.nBreaks, expected[i].nBreaks) << i;
    }
    // These numbers come from each table's style and from its cellspacing and cellpadding
    // attributes; Lay derives the positions from them.
    ASSERT_EQ(page.tables.size(), 2u);
    EXPECT_EQ(page.tables[0].left, 370);
    EXPECT_EQ(page.tables[0].top, 122);
    EXPECT_EQ(page.tables[0].spacing, 12);
    EXPECT_EQ(page.tables[0].padding, 2);
    EXPECT_EQ(page.tables[1].left, 409);
    EXPECT_EQ(page.tables[1].top, 392);
    EXPECT_EQ(page.tables[1].spacing, 10);
    // The page writes #800, whose three digits are doubled to 880000.
    EXPECT_EQ(page.hoverColour, 0x880000u);
    EXPECT_EQ(page.hoverBorderColour, 0xB00000u);
    EXPECT_EQ(page.hoverBorderWidth, 2);
}

// The places the engine gives the links of this page, in quirks mode: right-aligned in their
// column, each line as high as the link's own text, the line breaks above EXIT as high as the
// cell's lines.
TEST(MenuReader, LaysTheLinksWhereTheEngineDoes) {
    Page page = menureader::Read(kLaunchersPage);
    FixedMeasure measure;
    menureader::Lay(page, measure);
    // The longest text sets its column's width, and shorter links are moved right by the
    // difference. "Install Velmora Client" also has 22 characters, so both of these start at the
    // column's left edge.
    const double widest = 22 * 10;               // "Install Velmora Server"
    const double widest16 = 23 * 10 * 16.0 / 18; // "support@velmora.example"
    struct Box {
        double x, y, width, height;
    };
    // The first column starts at 370 + 12 + 2 = 384 and the first row at 122 + 12 + 2 = 136. Rows
    // are 37 apart: a line of 21, padding of 2 above and below, spacing of 12. EXIT would be at
    // 284, and its three breaks of 21 each move it to 347. The second table starts at 409 + 10 + 2
    // = 421 and 392 + 10 + 2 = 404, with rows 18 + 4 + 10 = 32 apart.
    const Box expected[] = {
        {384 + widest - 200, 136, 200, 20},
        {384 + widest - 130, 173, 130, 20},
        {384, 210, 220, 20},
        {384, 247, 220, 20},
        {384 + widest - 40, 347, 40, 20},
        {421 + widest16 - 19 * 10 * 16.0 / 18, 404, 19 * 10 * 16.0 / 18, 17},
        {421, 436, widest16, 17},
    };
    ASSERT_EQ(page.links.size(), 7u);
    for (std::size_t i = 0; i < page.links.size(); ++i) {
        // The widths at 16 px are not whole numbers, so the comparison allows for rounding in the
        // last digits.
        EXPECT_DOUBLE_EQ(page.links[i].x, expected[i].x) << page.links[i].strText;
        EXPECT_DOUBLE_EQ(page.links[i].y, expected[i].y) << page.links[i].strText;
        EXPECT_DOUBLE_EQ(page.links[i].width, expected[i].width) << page.links[i].strText;
        EXPECT_DOUBLE_EQ(page.links[i].height, expected[i].height) << page.links[i].strText;
    }
}

// A page the reader does not know still shows every link, in the order written, with its text,
// in a column from the top left corner over the first res:// picture.
TEST(MenuReader, AnyOtherPageGivesItsLinksInAColumn) {
    struct Case {
        const char* pszWhat;
        std::string strHtml;
        std::vector<std::string> texts;
        std::string strPicture;
    };
    // A document type alone is enough to lose the template, though the rest of the page is
    // identical. The changed template shows that entities are decoded, inner tags dropped, either
    // kind of quote accepted, and an anchor without href left out. In the last case the tag is cut
    // off before its closing bracket, so only the link before it counts.
    const Case cases[] = {
        {"a document type",
         "<!DOCTYPE html>" + kLaunchersPage,
         {"Velmora Product Info", "Install Guide", "Install Velmora Server",
          "Install Velmora Client", "EXIT", "www.velmora.example", "support@velmora.example"},
         "res:///opt/v%20m/setup/IMG/#129"},
        {"a changed template",
         "<body><div><img src='res:///a/IMG/#1'><p>Hello <a href='/p1'>One &amp; two</a>"
         "<a href=\"/p2\"><b>Two</b></a> <a name=x>not a link</a></div>",
         {"One & two", "Two"},
         "res:///a/IMG/#1"},
        {"links without tables",
         "<a href='/a'>A</a><a href='/b'>B</a><a href='/c'>C</a>",
         {"A", "B", "C"},
         ""},
        {"a table without position",
         "<body style='background-image:url(res:///m/IMG/#2)'><table><tr><td align=right>"
         "<a href='/x'>X</a></table>",
         {"X"},
         "res:///m/IMG/#2"},
        {"no links at all", "<html><body>nothing</body></html>", {}, ""},
        {"an unclosed tag", "<a href='/a'>A</a><a href='/b", {"A"}, ""},
    };
    for (const Case& c : cases) {
        Page page = menureader::Read(c.strHtml);
        FixedMeasure measure;
        // Lay is run on these pages too, since the plain column is a result of the layout and not
        // of Read.
        menureader::Lay(page, measure);
        EXPECT_FALSE(page.bTemplate) << c.pszWhat;
        EXPECT_EQ(TextsOf(page), c.texts) << c.pszWhat;
        EXPECT_EQ(page.strPicture, c.strPicture) << c.pszWhat;
        // Each link must start at or below the bottom of the one before, which proves the order
        // and rules out overlap without fixing the exact line distance.
        double previousBottom = 0;
        for (const Link& link : page.links) {
            EXPECT_EQ(link.x, 8) << c.pszWhat << ": " << link.strText;
            EXPECT_GE(link.y, previousBottom) << c.pszWhat << ": " << link.strText;
            // A link of no width could be neither seen nor clicked.
            EXPECT_GT(link.width, 0) << c.pszWhat << ": " << link.strText;
            previousBottom = link.y + link.height;
        }
    }
}

TEST(MenuReader, DecodesTheTextAsThePageShowsIt) {
    // Runs of white space shrink to one space and vanish at both ends. Decimal and hexadecimal
    // references become UTF-8: 537 is U+0219, the bytes C8 99. An unknown name, or one without its
    // semicolon, stays as written. Zero and the surrogate D800 are not valid characters and turn
    // into U+FFFD, the bytes EF BF BD.
    const std::pair<const char*, const char*> cases[] = {
        {"Install  Guide", "Install Guide"},
        {"\n  EXIT \t", "EXIT"},
        {"A &amp; B &lt;c&gt; &quot;d&quot; &#39;e&#39;", "A & B <c> \"d\" 'e'"},
        {"Instalare &#537;i &#x20AC;", "Instalare \xC8\x99i \xE2\x82\xAC"},
        {"&unknown; &amp", "&unknown; &amp"},
        {"&#0; &#xD800;", "\xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menureader::DecodeText(c.first), c.second) << c.first;
}

} // namespace

/*
 * Turns the text of a menu page into links with places, in two steps: Read takes the text apart,
 * and Lay, called afterwards with a source of text measures, gives the links their boxes. Read
 * goes through the text from front to back and passes tags other than style and script to
 * ReadTagInto. What must be remembered between tags is in a Reading: the style rules so far, the
 * current table and cell, and the link whose text is open. Anything unexpected sets bUnknown,
 * which does not stop the reading but makes Read replace the tables and link styles with a plain
 * column.
 */
#include "platform/gtk/menureader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace menureader {

namespace {

// Works byte by byte and keeps the length, so a position found in the lowered copy is also valid
// in the original; FirstUrl, FirstResUrl and Read rely on that. The cast is needed because tolower
// is undefined for negative char values.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

void AppendUtf8(std::string& s, unsigned long c) {
    // Zero, surrogates and values past the Unicode range become U+FFFD, so the output stays valid
    // UTF-8. An example of two bytes: 0xA0 gives 0xC0 | 2 = 0xC2, then 0x80 | 0x20 = 0xA0.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One tag: its lower-case name ("/a" for an end tag) and attributes.
struct Tag {
    std::string strName;
    std::map<std::string, std::string> attributes;
    // A missing attribute and an empty one look the same to the caller.
    std::string Attribute(const char* pszName) const {
        auto it = attributes.find(pszName);
        return it != attributes.end() ? it->second : std::string();
    }
};

// Reads the tag whose '<' is at i; i ends behind its '>'. False when it is not a tag.
bool ReadTag(const std::string& s, std::size_t& i, Tag& tag) {
    // Works on a copy of the position: i moves only on success, so the caller can go back to the
    // '<' and take it as text.
    std::size_t p = i + 1;
    const std::size_t nameStart = p;
    if (p < s.size() && s[p] == '/')
        ++p;
    while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '!'))
        ++p;
    if (p == nameStart || (p == nameStart + 1 && s[nameStart] == '/'))
        return false;
    tag = Tag();
    tag.strName = Lower(s.substr(nameStart, p - nameStart));
    while (p < s.size() && s[p] != '>') {
        // A slash between attributes is skipped like white space, so "<br/>" reads as "br".
        if (std::isspace(static_cast<unsigned char>(s[p])) || s[p] == '/') {
            ++p;
            continue;
        }
        const std::size_t keyStart = p;
        while (p < s.size() && s[p] != '=' && s[p] != '>' &&
               !std::isspace(static_cast<unsigned char>(s[p])))
            ++p;
        const std::string strKey = Lower(s.substr(keyStart, p - keyStart));
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
            ++p;
        std::string strValue;
        if (p < s.size() && s[p] == '=') {
            ++p;
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
                ++p;
            if (p < s.size() && (s[p] == '\'' || s[p] == '"')) {
                const char q = s[p++];
                const std::size_t e = s.find(q, p);
                // A quote that is never closed makes the whole tag invalid, since its end cannot
                // be known.
                if (e == std::string::npos)
                    return false;
                strValue = s.substr(p, e - p);
                p = e + 1;
            } else {
                const std::size_t valueStart = p;
                while (p < s.size() && s[p] != '>' &&
                       !std::isspace(static_cast<unsigned char>(s[p])))
                    ++p;
                strValue = s.substr(valueStart, p - valueStart);
            }
        }
        // The first of several attributes with the same name wins, as in HTML. Values are decoded
        // here, so an href with "&amp;" is stored with a plain "&".
        if (!strKey.empty() && tag.attributes.count(strKey) == 0)
            tag.attributes[strKey] = DecodeText(strValue);
    }
    if (p >= s.size())
        return false;
    i = p + 1;
    return true;
}

// "prop: value; ..." as lower-case properties and trimmed values.
std::map<std::string, std::string> ReadDeclarations(const std::string& s) {
    std::map<std::string, std::string> out;
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t e = s.find(';', p);
        if (e == std::string::npos)
            e = s.size();
        const std::string strDecl = s.substr(p, e - p);
        const std::size_t nColon = strDecl.find(':');
        if (nColon != std::string::npos)
            out[Lower(Trim(strDecl.substr(0, nColon)))] = Trim(strDecl.substr(nColon + 1));
        p = e + 1;
    }
    return out;
}

using Rules = std::map<std::string, std::map<std::string, std::string>>;

// Adds to the rules already there, property by property, so a later sheet or block overrides just
// what it names. Text after the last complete block is ignored.
void ReadStyleSheet(const std::string& s, Rules& rules) {
    std::size_t p = 0;
    while (p < s.size()) {
        const std::size_t nOpen = s.find('{', p);
        if (nOpen == std::string::npos)
            return;
        const std::size_t nClose = s.find('}', nOpen);
        if (nClose == std::string::npos)
            return;
        const std::string strSelectors = s.substr(p, nOpen - p);
        const auto decls = ReadDeclarations(s.substr(nOpen + 1, nClose - nOpen - 1));
        std::size_t q = 0;
        // Each selector of a list gets its own copy of the declarations: "a, a:hover { color: red
        // }" fills both "a" and "a:hover".
        while (q <= strSelectors.size()) {
            std::size_t e = strSelectors.find(',', q);
            if (e == std::string::npos)
                e = strSelectors.size();
            const std::string strSelector = Lower(Trim(strSelectors.substr(q, e - q)));
            for (const auto& d : decls)
                rules[strSelector][d.first] = d.second;
            q = e + 1;
        }
        p = nClose + 1;
    }
}

// Looks up the exact selector text and does no cascading; callers such as StartLink combine
// several lookups, from the general to the specific. Empty when nothing is declared.
std::string Declared(const Rules& rules, const std::string& strSelector, const char* pszProp) {
    auto it = rules.find(strSelector);
    if (it == rules.end())
        return std::string();
    auto d = it->second.find(pszProp);
    return d != it->second.end() ? d->second : std::string();
}

// "18px", "12", "2px": the number; fallback when there is none.
double Pixels(const std::string& s, double fallback) {
    const std::string t = Trim(s);
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.'))
        return fallback;
    char* pEnd = nullptr;
    const double v = std::strtod(t.c_str(), &pEnd);
    // Whatever follows the number must be nothing or "px". "12pt" and "50%" give the fallback, and
    // so does a lone ".", where strtod consumes nothing and the dot is left as the unit.
    const std::string strUnit = Lower(Trim(pEnd));
    return strUnit.empty() || strUnit == "px" ? v : fallback;
}

// The colour is left untouched on failure, so callers can put a default in it first and ignore the
// result.
bool ParseColour(const std::string& s, Colour& colour) {
    const std::string t = Lower(Trim(s));
    static const std::map<std::string, Colour> kNamed = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},    {"green", 0x008000},
        {"blue", 0x0000FF},  {"navy", 0x000080},  {"maroon", 0x800000}, {"gray", 0x808080},
    };
    auto it = kNamed.find(t);
    if (it != kNamed.end()) {
        colour = it->second;
        return true;
    }
    if (t.size() != 4 && t.size() != 7)
        return false;
    if (t[0] != '#' || t.find_first_not_of("0123456789abcdef", 1) != std::string::npos)
        return false;
    const unsigned long v = std::strtoul(t.c_str() + 1, nullptr, 16);
    if (t.size() == 7) {
        colour = static_cast<Colour>(v);
    } else {
        // The short form doubles each digit: "#b00" gives v = 0xB00 and r = 0xB, and 0xB * 0x11 =
        // 0xBB, so the colour is 0xBB0000.
        const Colour r = (v >> 8) & 0xF, g = (v >> 4) & 0xF, b = v & 0xF;
        colour = (r * 0x11) << 16 | (g * 0x11) << 8 | (b * 0x11);
    }
    return true;
}

// "solid 2px #b00000": the width and the colour, where given.
void ParseBorder(const std::string& s, double& width, Colour& colour) {
    std::size_t p = 0;
    const std::string t = Trim(s);
    while (p < t.size()) {
        std::size_t e = t.find(' ', p);
        if (e == std::string::npos)
            e = t.size();
        // Parts may come in any order. In "solid 2px #b00000" the word "solid" is neither a colour
        // nor a number and is passed over. The fallback of -1 tells such a word from a real width
        // of 0.
        const std::string strPart = t.substr(p, e - p);
        Colour c;
        if (ParseColour(strPart, c))
            colour = c;
        else if (Pixels(strPart, -1) >= 0)
            width = Pixels(strPart, 0);
        p = e + 1;
    }
}

// The first url( ) in a style text, unquoted.
std::string FirstUrl(const std::string& s) {
    // The search ignores case, but the URL is cut from the original text and keeps its own.
    const std::size_t n = Lower(s).find("url(");
    if (n == std::string::npos)
        return std::string();
    const std::size_t e = s.find(')', n + 4);
    if (e == std::string::npos)
        return std::string();
    std::string strUrl = Trim(s.substr(n + 4, e - n - 4));
    if (strUrl.size() >= 2 && (strUrl[0] == '\'' || strUrl[0] == '"') && strUrl.back() == strUrl[0])
        strUrl = strUrl.substr(1, strUrl.size() - 2);
    return strUrl;
}

// The first res:// URL anywhere in the text, up to a quote, a parenthesis or white space.
std::string FirstResUrl(const std::string& s) {
    const std::size_t n = Lower(s).find("res://");
    if (n == std::string::npos)
        return std::string();
    std::size_t e = n;
    while (e < s.size() && s[e] != '\'' && s[e] != '"' && s[e] != ')' && s[e] != '>' &&
           !std::isspace(static_cast<unsigned char>(s[e])))
        ++e;
    return s.substr(n, e - n);
}

// What the reader of the launcher's page keeps while it goes through the text.
struct Reading {
    Page page;
    // Holds only the sheets read so far, so tables and links do not see a sheet that comes after
    // them.
    Rules rules;
    bool bUnknown = false; // something the launcher's page does not have
    // Index into page.tables, or -1 outside a table.
    int nTable = -1;
    bool bInCell = false;
    bool bCellHasLink = false;
    // Line breaks since the cell began; StartLink copies the count, so breaks after the link's
    // start do not move it.
    int nBreaks = 0;
    int nOpenLink = -1; // the link whose text is being read
    std::string strClass;
};

// Accepts a table only when its own style attribute places it absolutely with both top and left.
// Otherwise no table is opened, nTable stays as it was, and the page counts as unknown.
void StartTable(Reading& r, const Tag& tag) {
    if (r.nTable >= 0) {
        r.bUnknown = true; // nested tables
        return;
    }
    const auto style = ReadDeclarations(tag.Attribute("style"));
    auto position = style.find("position");
    auto top = style.find("top");
    auto left = style.find("left");
    if (position == style.end() || Lower(position->second) != "absolute" || top == style.end() ||
        left == style.end()) {
        r.bUnknown = true;
        return;
    }
    Table table;
    table.top = Pixels(top->second, 0);
    table.left = Pixels(left->second, 0);
    // Without these attributes the usual browser defaults apply: 2 pixels between cells and 1
    // inside them.
    table.spacing = Pixels(tag.Attribute("cellspacing"), 2);
    table.padding = Pixels(tag.Attribute("cellpadding"), 1);
    table.pxFont = Pixels(Declared(r.rules, "td", "font-size"), 16);
    r.page.tables.push_back(table);
    r.nTable = static_cast<int>(r.page.tables.size()) - 1;
}

// An unexpected cell marks the page as unknown but is still entered, so that its links are
// collected for the plain column.
void StartCell(Reading& r, const Tag& tag) {
    if (r.nTable < 0 || Lower(tag.Attribute("align")) != "right")
        r.bUnknown = true;
    r.bInCell = true;
    r.bCellHasLink = false;
    r.nBreaks = 0;
}

void StartLink(Reading& r, const Tag& tag) {
    Link link;
    link.strHref = tag.Attribute("href");
    link.strTarget = tag.Attribute("target");
    link.nTable = r.nTable;
    link.nBreaks = r.nBreaks;
    // Lay gives each link a row of its own, so a second link in a cell, or one outside a cell,
    // does not fit the template.
    if (!r.bInCell || r.bCellHasLink)
        r.bUnknown = true;
    r.bCellHasLink = true;
    const std::string strClass = Lower(Trim(tag.Attribute("class")));
    // The text size is inherited step by step: with "td" at 12px, "a" without a size and the class
    // at 10px, it goes 12, 12, 10. The table check is needed because a link may stand outside any
    // table.
    const double pxCell = r.nTable >= 0 ? r.page.tables[r.nTable].pxFont : 16;
    link.pxFont = Pixels(Declared(r.rules, "a", "font-size"), pxCell);
    ParseColour(Declared(r.rules, "a", "color"), link.colour);
    if (!strClass.empty()) {
        link.pxFont = Pixels(Declared(r.rules, "." + strClass, "font-size"), link.pxFont);
        ParseColour(Declared(r.rules, "." + strClass, "color"), link.colour);
    }
    r.page.links.push_back(link);
    // An index and not a pointer, because adding further links can move the vector's elements.
    r.nOpenLink = static_cast<int>(r.page.links.size()) - 1;
}

void ReadBody(Reading& r, const Tag& tag) {
    const std::string strUrl = FirstUrl(tag.Attribute("style"));
    if (strUrl.compare(0, 6, "res://") == 0 && r.page.strPicture.empty())
        r.page.strPicture = strUrl;
}

// Called once the whole text is read, so all style sheets count here. What they do not declare
// keeps the defaults set in Page.
void ReadHoverLook(Reading& r) {
    ParseColour(Declared(r.rules, "a:hover", "color"), r.page.hoverColour);
    ParseBorder(Declared(r.rules, "a:hover", "border-bottom"), r.page.hoverBorderWidth,
                r.page.hoverBorderColour);
}

// End tags arrive with their slash as part of the name. A tag not named here, such as "p" or
// "tbody", makes the page unknown; an "a" without an href is accepted but opens no link.
void ReadTagInto(Reading& r, const Tag& tag) {
    const std::string& n = tag.strName;
    if (n == "body")
        ReadBody(r, tag);
    else if (n == "table")
        StartTable(r, tag);
    else if (n == "/table")
        r.nTable = -1, r.bInCell = false;
    else if (n == "tr")
        r.bInCell = false;
    else if (n == "td")
        StartCell(r, tag);
    else if (n == "br")
        ++r.nBreaks;
    else if (n == "a" && !tag.Attribute("href").empty())
        StartLink(r, tag);
    else if (n == "/a")
        r.nOpenLink = -1;
    else if (n != "html" && n != "/html" && n != "/body" && n != "/tr" && n != "/td" &&
             n != "head" && n != "/head" && n != "a")
        r.bUnknown = true;
}

// The links of a page that is not the launcher's: a plain column from the top left corner.
void StackInColumn(Page& page) {
    // Replaces all tables by a single one. Every link must then point to table 0, because Lay
    // passes over links whose index matches no table, such as the -1 of a link found outside one.
    page.tables.assign(1, Table());
    page.tables[0].left = 8;
    page.tables[0].top = 8;
    page.tables[0].spacing = 0;
    page.tables[0].padding = 0;
    page.tables[0].bRightAligned = false;
    for (std::size_t i = 0; i < page.links.size(); ++i) {
        Link& link = page.links[i];
        link.nTable = 0;
        link.nBreaks = 0;
        link.pxFont = 16;
        link.colour = 0x000000;
    }
}

} // namespace

// White space is only noted when met and written before the next character, so none is left at
// either end: "  a \n b " becomes "a b". Spaces that come from entities, such as "&nbsp;", are not
// merged.
std::string DecodeText(const std::string& strRaw) {
    std::string out;
    bool bSpace = false;
    for (std::size_t i = 0; i < strRaw.size(); ++i) {
        const char c = strRaw[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            bSpace = true;
            continue;
        }
        if (bSpace && !out.empty())
            out += ' ';
        bSpace = false;
        const std::size_t nEnd = c == '&' ? strRaw.find(';', i) : std::string::npos;
        // A ';' more than 10 characters on belongs to later text, so the '&' stands for itself, as
        // it does in a URL like "?a=1&b=2".
        if (nEnd == std::string::npos || nEnd - i > 10) {
            out += c;
            continue;
        }
        const std::string strName = strRaw.substr(i + 1, nEnd - i - 1);
        static const std::map<std::string, unsigned long> kEntities = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
        };
        auto it = kEntities.find(strName);
        unsigned long code = 0;
        bool bKnown = it != kEntities.end();
        if (bKnown) {
            code = it->second;
        } else if (strName.size() > 1 && strName[0] == '#') {
            const bool bHex = strName[1] == 'x' || strName[1] == 'X';
            const char* pszDigits = strName.c_str() + (bHex ? 2 : 1);
            char* pEnd = nullptr;
            code = std::strtoul(pszDigits, &pEnd, bHex ? 16 : 10);
            // There must be digits and nothing else up to the ';'. "&#x41;" is read in base 16 as
            // 65, an "A". A number too large for strtoul yields its maximum, which AppendUtf8
            // turns into U+FFFD.
            bKnown = *pszDigits != '\0' && *pEnd == '\0';
        }
        if (!bKnown) {
            // Only the '&' is copied; the characters after it go through the loop as ordinary
            // text.
            out += c;
            continue;
        }
        AppendUtf8(out, code);
        // The loop's own step then moves past the ';'.
        i = nEnd;
    }
    return out;
}

// Alternates between a run of text and the tag behind it until the text ends. The boxes of the
// returned links are still empty; Lay sets them.
Page Read(const std::string& strHtml) {
    Reading r;
    std::string strText;
    std::size_t i = 0;
    while (i < strHtml.size()) {
        const std::size_t nLt = strHtml.find('<', i);
        const std::size_t nTextEnd = nLt == std::string::npos ? strHtml.size() : nLt;
        const std::string strRun = strHtml.substr(i, nTextEnd - i);
        // Text inside a link is gathered raw, because a link may consist of several runs and white
        // space has to be merged across them. Outside a link only white space is expected.
        if (r.nOpenLink >= 0)
            r.page.links[r.nOpenLink].strText += strRun;
        else if (!Trim(strRun).empty())
            r.bUnknown = true;
        if (nLt == std::string::npos)
            break;
        i = nLt;
        Tag tag;
        if (!ReadTag(strHtml, i, tag)) {
            if (r.nOpenLink >= 0)
                r.page.links[r.nOpenLink].strText += '<';
            else
                r.bUnknown = true;
            // Steps over the '<' alone, which guarantees progress and lets the text behind it be
            // read again.
            i = nLt + 1;
            continue;
        }
        // The content is skipped as a block, since a '<' in a script or style sheet does not start
        // a tag. Neither element makes the page unknown.
        if (tag.strName == "style" || tag.strName == "script") {
            const std::string strEnd = "</" + tag.strName;
            const std::size_t nEnd = Lower(strHtml).find(strEnd, i);
            const std::string strBody =
                strHtml.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i);
            if (tag.strName == "style")
                ReadStyleSheet(strBody, r.rules);
            i = nEnd == std::string::npos ? strHtml.size() : strHtml.find('>', nEnd) + 1;
            // When the end tag has no '>', find returns npos and adding 1 wraps to 0. Without this
            // check the reading would start again from the beginning and never end.
            if (i == 0)
                i = strHtml.size();
            continue;
        }
        ReadTagInto(r, tag);
    }
    for (Link& link : r.page.links)
        link.strText = DecodeText(link.strText);
    ReadHoverLook(r);
    // Searches the entire text, style sheets and scripts included, so even an unknown page can get
    // a picture.
    if (r.page.strPicture.empty())
        r.page.strPicture = FirstResUrl(strHtml);
    r.page.bTemplate = !r.bUnknown && !r.page.strPicture.empty() && !r.page.links.empty();
    if (!r.page.bTemplate)
        StackInColumn(r.page);
    return r.page;
}

// Goes through the links twice for each table: first to measure them and find the widest, then to
// place them, since right alignment needs the widest width. Links are stacked in the order of
// page.links, one row each.
void Lay(Page& page, Measure& measure) {
    for (std::size_t t = 0; t < page.tables.size(); ++t) {
        const Table& table = page.tables[t];
        const LineMetrics strut = measure.Line(table.pxFont);
        // The height of one empty line in the cell's own font, used for the breaks above a link.
        const int strutSpacing = strut.ascent + strut.descent + strut.lineGap;
        double widest = 0;
        for (Link& link : page.links)
            if (link.nTable == static_cast<int>(t)) {
                link.width = measure.Width(link.strText, link.pxFont);
                widest = std::max(widest, link.width);
            }
        const double contentLeft = table.left + table.spacing + table.padding;
        double rowTop = table.top + table.spacing;
        for (Link& link : page.links) {
            if (link.nTable != static_cast<int>(t))
                continue;
            const LineMetrics own = measure.Line(link.pxFont);
            // The page has no document type, so it is laid out in quirks mode: a line that
            // holds the link alone is as high as the link's own text, without the cell's strut.
            // Empty lines of line breaks above it keep the cell's line height.
            const double ownLeading = own.lineGap / 2.0;
            const double above = own.ascent + ownLeading;
            const double below = own.descent + own.lineGap - ownLeading;
            const double lineTop = rowTop + table.padding + link.nBreaks * strutSpacing;
            // With widths of 80 and 50 the shorter link starts 30 pixels further right, so both
            // end at the same edge.
            link.x = table.bRightAligned ? contentLeft + widest - link.width : contentLeft;
            // Half of the line gap lies above the text, cut to whole pixels: a gap of 3 moves the
            // text down by 1. The link's height leaves the gap out, while the row's height
            // includes it.
            link.y = lineTop + static_cast<int>(above - own.ascent);
            link.height = own.ascent + own.descent;
            const double contentHeight = link.nBreaks * strutSpacing + (above + below);
            // With top 18, spacing 2 and padding 1, the first row starts at 20. A link without
            // breaks, with ascent 15, descent 4 and gap 1, has y = 21 and a content height of 20,
            // so the next row starts at 20 + 20 + 2 + 2 = 44.
            rowTop += contentHeight + 2 * table.padding + table.spacing;
        }
    }
}

} // namespace menureader

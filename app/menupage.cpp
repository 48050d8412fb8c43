#include "app/menupage.h"
#include "res/resource_ids.h"

#include "app/setupdlg.h"
#include "platform/resources.h"
#include "res/vendor.h"

namespace {

// The path goes into an unquoted CSS url( ) inside a single-quoted attribute: a space, a quote,
// a parenthesis or a backslash there would end or break it, and the picture would vanish.
// Percent-escapes keep it one token; the res:// protocol decodes them again.
CString EscapePathForUrl(const char* pszPath) {
    static const char kHex[] = "0123456789ABCDEF";
    CString strOut;
    // Unsigned bytes matter here: a plain char above 0x7F could be negative, and c >> 4 would then
    // index outside kHex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszPath); *p; ++p) {
        const unsigned char c = *p;
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/' || c == ':';
        if (bPlain) {
            strOut += static_cast<char>(c);
        } else {
            // A space, 0x20, becomes %20. The percent sign itself is not plain and becomes %25, so
            // decoding gives back the exact path.
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

// WriteMenuPage writes exactly four rows from either table, so a new row needs both arrays and the
// loop bound changed.
const char* const kRowsRomanian[4] = {
    "<tr><td align=right><a href='/p1'>Prezentare Velmora</a>",
    "<tr><td align=right><a href='/p2'>Ghid de instalare</a>",
    "<tr><td align=right><a href='/a1'>Instalare Server Velmora</a>",
    "<tr><td align=right><a href='/a2'>Instalare Client Velmora</a>",
};

const char* const kRowsEnglish[4] = {
    "<tr><td align=right><a href='/p1'>Velmora Product Info</a>",
    "<tr><td align=right><a href='/p2'>Install Guide</a>",
    "<tr><td align=right><a href='/a1'>Install Velmora Server</a>",
    "<tr><td align=right><a href='/a2'>Install Velmora Client</a>",
};

} // namespace

CString BuildResUrl(int nId) {
    CString strUrl;
    char szModule[260];
    if (GetModuleFileNameA(nullptr, szModule, sizeof szModule))
        strUrl.Format("res://%s/IMG/#%d", static_cast<const char*>(EscapePathForUrl(szModule)),
                      nId);
    return strUrl;
}

void WriteMenuPage(CXWebBrowser& browser) {
    browser.Write("<html>");
    browser.Write("<style> td {font-family:tahoma,arial;font-weight:bold; font-size:18px;}");
    browser.Write("a {color:black; text-decoration:none;}");
    browser.Write("a:hover { border-bottom:solid 2px #b00000;color:#800;}");
    browser.Write(".a1 { color:#1B2A73; font-size:16px; }");
    browser.Write("</style>");
    browser.Write("<script>");
    browser.Write("function nf(){event.cancelBubble=true;event.returnValue=false;}");
    browser.Write("</script>");
    browser.Write("<body scroll=no onselectstart='nf()' oncontextmenu='nf()' "
                  "style='border:none;background-image:url(");
    {
        CString strUrl = BuildResUrl(VELMORA_IMAGE_ID);
        browser.Write(strUrl);
    }
    browser.Write(");'>");
    browser.Write("<table border=0 cellpadding=2px cellspacing=12px "
                  "style='position:absolute;top:122px;left:370px'>");
    // g_bRomanian must be set by now; the dialog reads the language before it calls this.
    const char* const* ppszRows = g_bRomanian ? kRowsRomanian : kRowsEnglish;
    for (int i = 0; i < 4; ++i)
        browser.Write(ppszRows[i]);
    browser.Write("<tr><td align=right><br><br><br><a href='/exit'>EXIT</a>");
    browser.Write("</table>");
    browser.Write("<table border=0 cellpadding=2px cellspacing=10px "
                  "style='position:absolute;top:392px;left:409px;'>");
    // The class a1 is only a style for the small links and has nothing to do with the command a1.
    browser.Write("<tr><td align=right><a href='" VELMORA_VENDOR_SITE_URL
                  "' target=blank class=a1>" VELMORA_VENDOR_SITE_TEXT "</a>");
    browser.Write("<tr><td align=right><a href='mailto:" VELMORA_SUPPORT_EMAIL
                  "' class=a1>" VELMORA_SUPPORT_EMAIL "</a>");
    browser.Write("</table>");
    browser.Write("</body>");
    browser.Write("</html>");
}

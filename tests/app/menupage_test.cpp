// The menu page as written into a view that has no document yet: the whole text waits in the
// view, in the order written.
#include "app/menupage.h"
#include "app/setupdlg.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

namespace {

// The expected page is cut at the two places that vary: the picture URL goes between this text and
// kFirstTable, the language's rows between kFirstTable and kTail. It stops inside the url( of the
// body's style attribute, so the joined pieces must match byte for byte.
const char kHead[] = "<html>"
                     "<style> td {font-family:tahoma,arial;font-weight:bold; font-size:18px;}"
                     "a {color:black; text-decoration:none;}"
                     "a:hover { border-bottom:solid 2px #b00000;color:#800;}"
                     ".a1 { color:#1B2A73; font-size:16px; }"
                     "</style>"
                     "<script>"
                     "function nf(){event.cancelBubble=true;event.returnValue=false;}"
                     "</script>"
                     "<body scroll=no onselectstart='nf()' oncontextmenu='nf()' "
                     "style='border:none;background-image:url(";

// Starts by closing what kHead leaves open: the url(, the style attribute and the body tag.
const char kFirstTable[] = ");'>"
                           "<table border=0 cellpadding=2px cellspacing=12px "
                           "style='position:absolute;top:122px;left:370px'>";

// The EXIT row and the contact links are the same in both languages, so they stand here and not in
// the rows of each case.
const char kTail[] = "<tr><td align=right><br><br><br><a href='/exit'>EXIT</a>"
                     "</table>"
                     "<table border=0 cellpadding=2px cellspacing=10px "
                     "style='position:absolute;top:392px;left:409px;'>"
                     "<tr><td align=right><a href='https://www.velmora.example/' target=blank "
                     "class=a1>www.velmora.example</a>"
                     "<tr><td align=right><a href='mailto:support@velmora.example' "
                     "class=a1>support@velmora.example</a>"
                     "</table>"
                     "</body>"
                     "</html>";

class MenuPage : public ::testing::Test {
  protected:
    // The language flag and the module path are shared by the whole process; left set, they would
    // change the page in later tests.
    void TearDown() override {
        g_bRomanian = FALSE;
        XUseOwnExecutable();
    }
};

TEST_F(MenuPage, IsWrittenWholeInEitherLanguage) {
    // Only the link texts differ by language. The hrefs and their order stay the same, because the
    // link commands are matched on them.
    struct Case {
        BOOL bRomanian;
        const char* pszRows;
    } cases[] = {
        {FALSE, "<tr><td align=right><a href='/p1'>Velmora Product Info</a>"
                "<tr><td align=right><a href='/p2'>Install Guide</a>"
                "<tr><td align=right><a href='/a1'>Install Velmora Server</a>"
                "<tr><td align=right><a href='/a2'>Install Velmora Client</a>"},
        {TRUE, "<tr><td align=right><a href='/p1'>Prezentare Velmora</a>"
               "<tr><td align=right><a href='/p2'>Ghid de instalare</a>"
               "<tr><td align=right><a href='/a1'>Instalare Server Velmora</a>"
               "<tr><td align=right><a href='/a2'>Instalare Client Velmora</a>"},
    };
    // A fixed module path makes the picture URL predictable wherever the test program lies.
    XUseModuleResources(nullptr, 0, "/opt/velmora/velmora-setup");
    for (const Case& c : cases) {
        g_bRomanian = c.bRomanian;
        CXWebBrowser browser;
        WriteMenuPage(browser);
        const std::string expected = std::string(kHead) +
                                     "res:///opt/velmora/velmora-setup/IMG/#129" + kFirstTable +
                                     c.pszRows + kTail;
        // With no document to write to, the browser keeps the text in m_strPending, which makes
        // the page readable without a display.
        EXPECT_EQ(std::string(browser.m_strPending), expected) << c.bRomanian;
    }
}

// The path goes into an unquoted CSS url( ) inside a quoted attribute: unescaped, a space or a
// quote there would lose the picture.
TEST_F(MenuPage, PictureUrlEscapesThePath) {
    // Each byte is escaped by itself: "it's (1)" becomes "it%27s%20%281%29", and the two UTF-8
    // bytes C8 98 become "%C8%98". Slash, colon, hyphen, dot, underscore and tilde stay as they
    // are. The "a" after \x9b is written \x61, since a hex escape would take a plain "a" as one
    // more digit.
    struct Case {
        const char* pszModule;
        const char* pszUrl;
    } cases[] = {
        {"/home/ana/Downloads/velmora setup", "res:///home/ana/Downloads/velmora%20setup/IMG/#129"},
        {"/d/it's (1)/x", "res:///d/it%27s%20%281%29/x/IMG/#129"},
        {"/d/back\\slash;x", "res:///d/back%5Cslash%3Bx/IMG/#129"},
        {"/d/\xc8\x98tiin\xc8\x9b\x61", "res:///d/%C8%98tiin%C8%9Ba/IMG/#129"},
        {"/plain-path_1.2~x/a:b", "res:///plain-path_1.2~x/a:b/IMG/#129"},
    };
    for (const Case& c : cases) {
        XUseModuleResources(nullptr, 0, c.pszModule);
        EXPECT_STREQ(BuildResUrl(129), c.pszUrl) << c.pszModule;
    }
}

TEST_F(MenuPage, PictureUrlIsEmptyWithoutAModulePath) {
    XUseModuleResources(nullptr, 0, "");
    EXPECT_STREQ(BuildResUrl(129), "");
    CXWebBrowser browser;
    WriteMenuPage(browser);
    EXPECT_NE(std::string(browser.m_strPending).find("background-image:url();'>"),
              std::string::npos);
}

} // namespace

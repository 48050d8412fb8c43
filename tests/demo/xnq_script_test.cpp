// The installer script format: a good script is read whole; a bad one is refused with the line
// and the reason, and nothing of it is taken.
#include "xnq_script.h"

#include <gtest/gtest.h>

namespace vsetup {
namespace {

// Feeds script texts to ParseXnqScript and checks both results: a good text fills the XnqScript, a
// bad one returns false with an error text and leaves the output object as it was. The good sample
// serves two tests, once as it stands and once with Windows line ends, so a change to it moves
// both. Bad texts go through one table and one loop. IsSafeRelativePath is also tried alone, and
// LoadXnqScript on a path that cannot be opened.
const char kGoodScript[] = "# comment\n"
                           "xnq 1\n"
                           "product Velmora\n"
                           "version 3.2.0\n"
                           "vendor Velmora Systems\n"
                           "\n"
                           "[server]\n"
                           "title Velmora Server\n"
                           "target /opt/velmora/server\n"
                           "file server/velmora-server\n"
                           "file server/conf/server.ini\n"
                           "[client]\n"
                           "  file client/velmora-client  \n"
                           "file doc_en/Velmora - Install guide.pdf\n";

TEST(XnqScript, ReadsAGoodScript) {
    XnqScript script;
    std::string strError;
    ASSERT_TRUE(ParseXnqScript(kGoodScript, script, strError)) << strError;
    EXPECT_EQ(script.strProduct, "Velmora");
    EXPECT_EQ(script.strVersion, "3.2.0");
    EXPECT_EQ(script.strVendor, "Velmora Systems");
    EXPECT_EQ(script.server.strTitle, "Velmora Server");
    EXPECT_EQ(script.server.strTarget, "/opt/velmora/server");
    EXPECT_EQ(script.server.files,
              (std::vector<std::string>{"server/velmora-server", "server/conf/server.ini"}));
    // In the sample the first client line has spaces before 'file' and after the path; both must
    // go, while the spaces inside the second path stay.
    EXPECT_EQ(
        script.client.files,
        (std::vector<std::string>{"client/velmora-client", "doc_en/Velmora - Install guide.pdf"}));
}

TEST(XnqScript, ReadsWindowsLineEnds) {
    std::string strText = kGoodScript;
    std::string strCrLf;
    // The blank line becomes a lone \r here. A parser that kept the \r would read the version as
    // "3.2.0\r" and fail the check below.
    for (char c : strText)
        strCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    XnqScript script;
    std::string strError;
    ASSERT_TRUE(ParseXnqScript(strCrLf, script, strError)) << strError;
    EXPECT_EQ(script.strVersion, "3.2.0");
    EXPECT_EQ(script.client.files.back(), "doc_en/Velmora - Install guide.pdf");
}

struct BadScript {
    const char* pszText;
    const char* pszWhere; // "line N: " and a part of the reason
};

TEST(XnqScript, RefusesBadScriptsNamingTheLine) {
    const BadScript cases[] = {
        {"", "line 0: the script is empty"},
        {"# only a comment\n", "line 1: the script is empty"},
        {"xnq 2\n", "line 1: 'xnq 1' expected"},
        {"product Velmora\n", "line 1: 'xnq 1' expected"},
        {"xnq 1\nproduct Velmora\nversion 1\n[server]\nfile a\n", "both a [server] and a [client]"},
        {"xnq 1\nproduct Velmora\nversion 1\n[client]\nfile a\n", "both a [server] and a [client]"},
        {"xnq 1\nversion 1\n[server]\n[client]\n", "no 'product'"},
        {"xnq 1\nproduct V\n[server]\n[client]\n", "no 'version'"},
        {"xnq 1\nproduct V\nproduct W\n", "line 3: 'product' given twice"},
        {"xnq 1\nproduct\n", "line 2: 'product' wants a value"},
        {"xnq 1\ncolour blue\n", "line 2: unknown statement 'colour' before the first part"},
        {"xnq 1\n[tools]\n", "line 2: unknown part [tools]"},
        {"xnq 1\n[server]\n[server]\n", "line 3: [server] appears twice"},
        {"xnq 1\n[server]\nrun setup.sh\n", "line 3: unknown statement 'run'"},
        {"xnq 1\n[server]\ntitle A\ntitle B\n", "line 4: 'title' given twice"},
        {"xnq 1\n[server]\nfile /etc/passwd\n", "line 3: '/etc/passwd' is not a relative path"},
        {"xnq 1\n[server]\nfile ../secret\n", "line 3: '../secret' is not a relative path"},
        {"xnq 1\n[server]\nfile a/../../b\n", "line 3:"},
        {"xnq 1\n[server]\nfile a\\b\n", "line 3:"},
        {"xnq 1\n[server]\nfile a//b\n", "line 3:"},
        {"xnq 1\n[server]\nfile a\nfile a\n", "line 4: 'a' is listed twice"},
        {"xnq 1\n[server]\nfile a\x01\n", "line 3: control character"},
    };
    for (const BadScript& c : cases) {
        SCOPED_TRACE(c.pszText);
        XnqScript script;
        script.strProduct = "untouched";
        std::string strError;
        EXPECT_FALSE(ParseXnqScript(c.pszText, script, strError));
        EXPECT_NE(strError.find(c.pszWhere), std::string::npos) << strError;
        EXPECT_EQ(script.strProduct, "untouched");
        // In the row that lists 'a' twice, the first 'file a' was good, yet it must not show here
        // either.
        EXPECT_TRUE(script.server.files.empty());
    }
}

TEST(XnqScript, TellsSafeRelativePaths) {
    // Dots matter only when they are a whole component: ".b" and "b..c" are ordinary names.
    for (const char* psz :
         {"a", "server/conf/server.ini", "doc_en/Velmora - Product info.pdf", "a/.b", "a/b..c"})
        EXPECT_TRUE(IsSafeRelativePath(psz)) << psz;
    for (const char* psz : {"", "/a", "a/", "/", ".", "..", "./a", "a/./b", "a/..", "../a", "a\\b",
                            "a//b", "a\nb", "a\tb"})
        EXPECT_FALSE(IsSafeRelativePath(psz)) << psz;
}

TEST(XnqScript, ReportsAMissingFile) {
    XnqScript script;
    std::string strError;
    EXPECT_FALSE(LoadXnqScript("/nonexistent/main.xnq", script, strError));
    EXPECT_NE(strError.find("cannot open /nonexistent/main.xnq"), std::string::npos);
}

} // namespace
} // namespace vsetup

// The display-free parts of the window layer: wide text, CString, the critical section and the
// HTML view's text rules.
#include "platform/critsec.h"
#include "platform/cstring.h"
#include "platform/gtk/htmlutil.h"
#include "platform/gtk/msgtext.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Checks the text conversion, string, lock and HTML helpers that work without a window. Many tests
// are tables of input and expected output walked by one loop, with SCOPED_TRACE naming the row
// that fails. Widen follows the two-step use of MultiByteToWideChar: a call without a buffer
// returns the units needed, and a second call must fill exactly that many. Edge cases carry much
// of the weight: malformed bytes, exact buffer sizes, null pointers, and outputs that must stay
// unchanged on failure.
std::u16string Widen(const char* psz) {
    const int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    // The count includes the terminator, so even an empty text gives 1 and leaves a unit for
    // pop_back to remove.
    std::u16string s(static_cast<std::size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, psz, -1, &s[0], n), n);
    s.pop_back(); // the terminator
    return s;
}

TEST(MultiByteToWideChar, ConvertsUtf8IncludingTheTerminator) {
    struct Case {
        const char* pszIn;
        std::u16string expected;
    };
    const Case cases[] = {
        {"", u""},
        {"Setup", u"Setup"},
        {"Instalare \xC8\x99i \xE2\x82\xAC", u"Instalare \u0219i \u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"}, // four bytes: a surrogate pair
        // Malformed bytes each become U+FFFD and the next byte is read afresh.
        {"a\x80z", u"a\uFFFDz"},
        {"\xC3", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE2\x82z", u"\uFFFD\uFFFDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszIn);
        EXPECT_EQ(Widen(c.pszIn), c.expected);
    }
}

TEST(MultiByteToWideChar, NeverNeedsMoreUnitsThanBytes) {
    const char* texts[] = {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xFF\xFE\xFD", "ab\xC8\x99"};
    for (const char* psz : texts) {
        // A buffer with one unit per byte is thus large enough. The two four-byte characters need
        // 5 units against 9 bytes, while three malformed bytes reach the limit with 4 against 4,
        // terminators included.
        const int nBytes = static_cast<int>(std::string(psz).size()) + 1;
        EXPECT_LE(MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0), nBytes);
    }
}

TEST(MultiByteToWideChar, TooSmallBufferOrBadArgumentsGiveZero) {
    // Filled with x so that the check of buffer[3] passes only if the terminator was really
    // written.
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // Four letters and the terminator need 5 units, one more than the buffer has; three letters
    // fit exactly.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, buffer, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buffer, 4), 4);
    EXPECT_EQ(buffer[3], u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, buffer, 4), 0);
    // A code page other than CP_ACP is refused, even for plain ASCII text.
    EXPECT_EQ(MultiByteToWideChar(1250, 0, "abc", -1, buffer, 4), 0);
    // An explicit length converts no terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 2, buffer, 4), 2);
}

TEST(SysAllocString, CopiesAndKnowsItsLength) {
    const WCHAR text[] = u"a\u0219\U0001F600";
    BSTR bstr = SysAllocString(text);
    ASSERT_NE(bstr, nullptr);
    EXPECT_NE(bstr, text);
    // The length counts UTF-16 units, not characters: one each for the first two letters and two
    // for the surrogate pair.
    EXPECT_EQ(SysStringLen(bstr), 4u);
    EXPECT_EQ(std::u16string(bstr), std::u16string(text));
    SysFreeString(bstr);
    // Null passes through all three functions: no string is made, its length is 0 and freeing it
    // does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(CString, AppendsEmptiesAndFormats) {
    CString str;
    EXPECT_TRUE(str.IsEmpty());
    EXPECT_STREQ(str, "");
    str += "res://";
    str += CString("/opt/x");
    str += '/';
    // Six characters for the scheme, six for the path and one for the slash.
    EXPECT_EQ(str.GetLength(), 13);
    EXPECT_STREQ(str, "res:///opt/x/");
    str.Empty();
    EXPECT_TRUE(str.IsEmpty());

    str.Format("res://%s/IMG/#%d", "/opt/my dir/velmora-setup", 129);
    EXPECT_STREQ(str, "res:///opt/my dir/velmora-setup/IMG/#129");
    // Format replaces the old text, so formatting an empty argument leaves the string empty
    // although it held a path.
    str.Format("%s", "");
    EXPECT_TRUE(str.IsEmpty());
}

TEST(CString, NullAndCountedConstruction) {
    EXPECT_STREQ(CString(nullptr), "");
    EXPECT_STREQ(CString("abcdef", 3), "abc");
    EXPECT_STREQ(CString("abcdef", 0), "");
    // A negative count is treated like zero and does not mean "up to the terminator".
    EXPECT_STREQ(CString("abcdef", -1), "");
    CString str("x");
    str += nullptr;
    EXPECT_STREQ(str, "x");
}

TEST(CString, AssignsFromItsOwnText) {
    CString str("hello world");
    // The source points into the string's own buffer, so the text must be copied before that
    // buffer is released or overwritten.
    str = static_cast<const char*>(str) + 6;
    EXPECT_STREQ(str, "world");
    // Appending may need a larger buffer while the source still lies in the old one, which must
    // therefore stay readable until the copy is done.
    str += static_cast<const char*>(str);
    EXPECT_STREQ(str, "worldworld");
}

TEST(CriticalSection, IsReentrantForItsHolderAndExcludesOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // the holder enters again without blocking
    std::atomic<bool> bOtherEntered{false};
    std::thread other([&] {
        EnterCriticalSection(&cs);
        bOtherEntered = true;
        LeaveCriticalSection(&cs);
    });
    LeaveCriticalSection(&cs);
    // One of two entries has been undone. The pause gives the other thread time to enter if the
    // lock were wrongly free.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bOtherEntered); // still held once
    LeaveCriticalSection(&cs);
    // Joining first makes the flag final and ensures that no thread still uses the section when it
    // is deleted.
    other.join();
    EXPECT_TRUE(bOtherEntered);
    DeleteCriticalSection(&cs);
}

TEST(ControlUrl, RelativeLinksOfTheBlankPageGetTheAboutScheme) {
    struct Case {
        const char* pszEngine;
        const char* pszControl;
    };
    // Text without a scheme gets the prefix as it stands, with no slash added: "p1" becomes
    // "about:p1". Empty text stays empty, so a cleared status text is not turned into a URL.
    const Case cases[] = {
        {"/p1", "about:/p1"},
        {"/exit", "about:/exit"},
        {"p1", "about:p1"},
        {"about:blank", "about:blank"},
        {"about:blank#top", "about:blank#top"},
        {"mailto:support@example.com", "mailto:support@example.com"},
        {"http://www.example.com/", "http://www.example.com/"},
        {"res:///opt/x/IMG/#129", "res:///opt/x/IMG/#129"},
        {"1abc:x", "about:1abc:x"}, // a scheme starts with a letter
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszEngine);
        EXPECT_EQ(htmlutil::ControlUrl(c.pszEngine), c.pszControl);
    }
}

TEST(ParseResUrl, TakesModuleTypeAndIdApart) {
    struct Case {
        const char* pszUrl;
        const char* pszModule;
        const char* pszType;
        int nId;
    };
    // The last path segment before the # is the type and everything before it the module. An
    // escaped # counts as text, so "my%23type" gives the type "my#type". The id is read as decimal
    // even with a leading zero: 0132 is 132, not an octal number.
    const Case cases[] = {
        {"res:///opt/velmora/velmora-setup/IMG/#129", "/opt/velmora/velmora-setup", "IMG", 129},
        {"res:///tmp/dir%20with%20spaces/setup/IMG/#129", "/tmp/dir with spaces/setup", "IMG", 129},
        {"RES:///a/b/FILES/#0132", "/a/b", "FILES", 132},
        {"res:///a/b/my%23type/#1", "/a/b", "my#type", 1},
        {"res:///a/b/IMG#7", "/a/b", "IMG", 7},
        {"res:///a%2Fb/c/IMG/#65535", "/a/b/c", "IMG", 65535},
        {"res:///a/\xC8\x99/IMG/#1", "/a/\xC8\x99", "IMG", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUrl);
        htmlutil::ResUrl url;
        std::string strError;
        ASSERT_TRUE(htmlutil::ParseResUrl(c.pszUrl, url, strError)) << strError;
        EXPECT_EQ(url.strModule, c.pszModule);
        EXPECT_EQ(url.strType, c.pszType);
        EXPECT_EQ(url.nId, c.nId);
    }
}

TEST(ParseResUrl, RefusesWhatItCannotServe) {
    const char* urls[] = {
        "http:///a/b/IMG/#1",
        "res:///a/b/IMG/",     // no id
        "res:///a/b/IMG/#",    // empty id
        "res:///a/b/IMG/#12a", // not decimal
        "res:///a/b/IMG/#-1",
        "res:///a/b/IMG/#65536", // above 16 bits
        "res:///a/b/IMG/#999999999999",
        "res://IMG/#1",               // no module
        "res:///IMG/#1",              // empty module
        "res://relative/path/IMG/#1", // not absolute
        "res:///a/b//#1",             // empty type
        "res:///a/%zz/IMG/#1",        // bad escape
        "res:///a/b%2/IMG/#1",
        "res:///a/b%00c/IMG/#1", // NUL would cut the path
        "res:///a/b/IMG/?x=1#1", // query
    };
    for (const char* pszUrl : urls) {
        SCOPED_TRACE(pszUrl);
        htmlutil::ResUrl url;
        // No valid id is negative, so any write to the field by a refused URL would show.
        url.nId = -7;
        std::string strError;
        EXPECT_FALSE(htmlutil::ParseResUrl(pszUrl, url, strError));
        EXPECT_FALSE(strError.empty());
        EXPECT_EQ(url.nId, -7); // untouched
    }
}

TEST(SniffContentType, KnowsThePicturesAndHtml) {
    struct Case {
        std::string bytes;
        const char* pszType;
    };
    // Samples containing zero bytes are built with an explicit length; from a plain literal the
    // icon would be an empty string. HTML is recognised behind a byte order mark and white space.
    const Case cases[] = {
        {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "image/jpeg"},
        {"\x89PNG\r\n\x1A\nrest", "image/png"},
        {"GIF89a...", "image/gif"},
        {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
        {"<html><body>", "text/html"},
        {"\xEF\xBB\xBF \r\n<p>", "text/html"},
        {"ro", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"\xFF\xD8", "application/octet-stream"}, // too short for a JPEG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_STREQ(htmlutil::SniffContentType(
                         reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
                     c.pszType);
    }
}

TEST(JsStringLiteral, EscapesEverythingThatCouldEndOrBreakTheLiteral) {
    struct Case {
        std::u16string text;
        const char* pszLiteral;
    };
    // Escapes are written per UTF-16 unit, so U+1F600 becomes two of them and a lone surrogate
    // needs no special case. U+2028 and U+2029 are escaped because JavaScript has treated them as
    // line ends inside a literal.
    const Case cases[] = {
        {u"", "\"\""},
        {u"<a href='/p1'>P1</a>", "\"<a href='/p1'>P1</a>\""},
        {u"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {u"a\nb\r\tc", "\"a\\u000ab\\u000d\\u0009c\""},
        {u"</script><script>x()</script>", "\"</script><script>x()</script>\""},
        {u"\u0219\u2028\u2029\x7F", "\"\\u0219\\u2028\\u2029\\u007f\""},
        {u"\U0001F600", "\"\\ud83d\\ude00\""},
        {std::u16string(1, u'\xD800'), "\"\\ud800\""}, // a lone surrogate passes as it is
        {std::u16string(1, u'\0'), "\"\\u0000\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLiteral);
        // The length is passed along, so a zero unit inside the text does not end it.
        EXPECT_EQ(htmlutil::JsStringLiteral(c.text.data(), c.text.size()), c.pszLiteral);
    }
}

TEST(MessageBoxText, ShowsStartAndEndOfALongTextInPlaceOfTheMiddle) {
    const std::string e = "\xC3\xA9"; // é: two bytes, one character
    const std::string dots = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        std::size_t nMax;
        std::string expected;
    };
    // The ellipsis counts towards the limit. The start gets nMax / 2 characters and the end the
    // rest: 5 + 1 + 4 for 10, 3 + 1 + 3 for 7.
    const Case cases[] = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"0123456789", 10, "0123456789"},             // exactly the limit: whole
        {"0123456789A", 10, "01234" + dots + "789A"}, // one more: 5 + ellipsis + 4
        {"abcdefghijklmnopqrstuvwxyz", 7, "abc" + dots + "xyz"},
        // Characters, not bytes: a two-byte character is never split, and counts once.
        {e + e + e + e + e + e + e + e, 5, e + e + dots + e + e},
        {"ab" + e + "cdefgh" + e + "ij", 7, "ab" + e + dots + e + "ij"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XMessageBoxText(c.text, c.nMax), c.expected) << c.text << " / " << c.nMax;
}

TEST(MessageBoxText, APathOfFortyKilobytesKeepsItsFolderAndItsName) {
    const std::string strPath = "Cannot create c:\\windows\\temp\\_velmora_tmp_\\start-" +
                                std::string(40960, 'x') + "-end.txt";
    const std::string strShown = XMessageBoxText(strPath);
    EXPECT_EQ(strShown.size(), 999u + 3u); // 999 characters of one byte and the ellipsis
    // The first 50 characters reach exactly to the start of the x run, so the whole folder and
    // "start-" must survive.
    EXPECT_EQ(strShown.substr(0, 50), strPath.substr(0, 50));
    EXPECT_EQ(strShown.substr(strShown.size() - 20), strPath.substr(strPath.size() - 20));
}

} // namespace

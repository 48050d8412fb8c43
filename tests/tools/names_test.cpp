// Which names the packer takes, and how names are shown.
#include "archive/names.h"
#include "text.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string strName;
    const char* pszReasonPart; // null: taken
};

TEST(Names, PackableNamesAreSoundForTheLauncherAndUtf8) {
    const NameCase kCases[] = {
        {"setup.exe", nullptr},
        {"Velmora - Product info.pdf", nullptr},
        {"a b.txt", nullptr},
        {".hidden", nullptr},
        {"\xc8\x98"
         "ablon",
         nullptr},                     // U+0218, a Romanian letter
        {"\xf0\x9f\x93\x84", nullptr}, // a four-byte sequence
        {"", "empty"},
        {".", "\".\""},
        {"..", "\".\""},
        {"a\\b", "backslash"},
        {"a/b", "slash"},
        {std::string("a\0b", 3), "NUL"},
        {"\xff", "UTF-8"},
        {"\xc0\xaf", "UTF-8"},         // overlong "/"
        {"\xed\xa0\x80", "UTF-8"},     // a surrogate
        {"\xf4\x90\x80\x80", "UTF-8"}, // past U+10FFFF
        {"\xe2\x82", "UTF-8"},         // cut short
        {"...", "ends in a dot"},
        {"a ", "ends in a dot or a space"},
        {"a:b", "':' would write a stream"},
        {"a?", "< > : \" | ? *"},
        {"a\tb", "control character"},
        {"Con.txt", "device name"},
        {"lpt\xc2\xb9", "device name"},
    };
    for (const NameCase& c : kCases) {
        const char* pszReason = vpack::ExplainUnpackableName(c.strName);
        if (!c.pszReasonPart) {
            EXPECT_EQ(pszReason, nullptr) << vpack::Printable(c.strName);
            continue;
        }
        ASSERT_NE(pszReason, nullptr) << vpack::Printable(c.strName);
        EXPECT_NE(std::string(pszReason).find(c.pszReasonPart), std::string::npos) << pszReason;
    }
}

TEST(Names, CaseFoldingMatchesWhatWindowsTakesForOneName) {
    struct Pair {
        std::string a;
        std::string b;
        bool bOneName;
    };
    const Pair kPairs[] = {
        {"Setup.EXE", "setup.exe", true},
        {"\xc8\x98tefan", "\xc8\x99tefan", true},         // U+0218, U+0219: Romanian S with comma
        {"\xc8\x9a", "\xc8\x9b", true},                   // T with comma
        {"\xc5\x9e", "\xc5\x9f", true},                   // S with cedilla
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", true}, // E acute
        {"\xc4\x82", "\xc4\x83", true},                   // A breve
        {"\xc5\x81", "\xc5\x82", true},                   // L stroke, of the odd-even pairs
        {"\xc3\xbf", "\xc5\xb8", true},                   // y and Y diaeresis
        {"\xc4\xb1", "I", true},                          // dotless i
        {"\xce\xa3", "\xcf\x82", true},                   // sigma and final sigma
        {"\xd0\xaf", "\xd1\x8f", true},                   // Cyrillic ya
        {"\xd0\x81", "\xd1\x91", true},                   // Cyrillic yo
        {"a", "b", false},
        {"\xc3\x97", "\xc3\xb7", false}, // multiplication and division signs
        {"\xc3\xa9", "e", false},
        {"\xe2\x84\xaa", "k", false}, // Kelvin sign: already upper case
        {"\xff", "\xdf", false},      // not UTF-8: bytes stay
        {"@", "`", false},            // the neighbours of the letters
        {"[", "{", false},
    };
    for (const Pair& p : kPairs)
        EXPECT_EQ(vpack::CaseFolded(p.a) == vpack::CaseFolded(p.b), p.bOneName)
            << vpack::Printable(p.a) << " / " << vpack::Printable(p.b);
}

TEST(Names, PrintableEscapesWhatCouldDriveATerminal) {
    EXPECT_EQ(vpack::Printable("doc_en\\a b.pdf"), "doc_en\\a b.pdf");
    EXPECT_EQ(vpack::Printable("\xc8\x98"), "\xc8\x98");
    EXPECT_EQ(vpack::Printable("\x1b]0;x\x07"), "\\x1B]0;x\\x07");
    EXPECT_EQ(vpack::Printable("a\nb\x7f"), "a\\x0Ab\\x7F");
    EXPECT_EQ(vpack::Printable("\xc2\x9b"
                               "2J"),
              "\\xC2\\x9B2J"); // C1 control CSI
    EXPECT_EQ(vpack::Printable("\xff"), "\\xFF");
}

} // namespace

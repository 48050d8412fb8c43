// The version information's reader and writer: a resource in the resource compiler's layout
// reads and writes back to the same bytes, damaged nodes are refused with a reason, and the
// version numbers come from the start of the version text.
#include "pe_fixture.h"

#include "pe/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using petest::Bytes;

namespace {

Bytes StubVersion() {
    return petest::VersionResource({{"CompanyName", "Velmora"},
                                    {"FileDescription", "Velmora setup launcher"},
                                    {"ProductVersion", "0.1.0"}});
}

// A string that the resource lacks reads as "", so a caller can't tell it from an empty one: the
// stub has no ProductName. The rewritten resource is compared as a whole, so lengths, padding and
// the order of the nodes have to survive the round trip too.
TEST(VersionInfo, ReadsAndWritesBackTheSameBytes) {
    const Bytes original = StubVersion();
    vpack::VersionNode root;
    std::string strError;

    ASSERT_TRUE(vpack::ReadVersionInfo(original.data(), original.size(), root, strError))
        << strError;

    EXPECT_EQ(vpack::WriteVersionInfo(root), original);
    EXPECT_EQ(vpack::FindVersionString(root, "FileDescription"), "Velmora setup launcher");
    EXPECT_EQ(vpack::FindVersionString(root, "ProductName"), "");
}

// Some writers count a string's value in bytes, not characters: it is still the whole text.
TEST(VersionInfo, ReadsAStringWhoseLengthIsCountedInBytes) {
    Bytes version = StubVersion();
    const char16_t kKey[] = u"CompanyName";
    // Eleven characters of two bytes each: the key's own NUL is left out of the search pattern.
    Bytes key(reinterpret_cast<const unsigned char*>(kKey),
              reinterpret_cast<const unsigned char*>(kKey) + 2 * 11);
    auto at = std::search(version.begin(), version.end(), key.begin(), key.end());
    ASSERT_NE(at, version.end());
    // A node starts with three 16-bit words (its length, its value's length, its type) and the key
    // follows, so the node begins 6 bytes before the key. The low byte of the value's length is
    // then at nNode + 2.
    const std::size_t nNode = static_cast<std::size_t>(at - version.begin()) - 6;
    ASSERT_EQ(version[nNode + 2], 8); // "Velmora" and its NUL, in characters
    // 7 letters and the NUL are 8 characters, or 16 bytes. A reader that took 16 for characters
    // would run on into the next string, which is why FileDescription is looked up below as well.
    version[nNode + 2] = 16;
    vpack::VersionNode root;
    std::string strError;

    ASSERT_TRUE(vpack::ReadVersionInfo(version.data(), version.size(), root, strError)) << strError;

    EXPECT_EQ(vpack::FindVersionString(root, "CompanyName"), "Velmora");
    EXPECT_EQ(vpack::FindVersionString(root, "FileDescription"), "Velmora setup launcher");
}

struct DamagedCase {
    const char* pszName;
    void (*damage)(Bytes& version);
    const char* pszMustSay;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.pszName;
}

class DamagedVersion : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedVersion, IsRefusedWithAReason) {
    Bytes version = StubVersion();
    GetParam().damage(version);
    vpack::VersionNode root;
    std::string strError;

    EXPECT_FALSE(vpack::ReadVersionInfo(version.data(), version.size(), root, strError));

    EXPECT_NE(strError.find(GetParam().pszMustSay), std::string::npos) << strError;
}

// The offsets follow from the layout. The root's key starts at 6 and takes 16 characters with its
// NUL, up to 38; padding brings the fixed part to 40, and its 52 bytes put the first child at 92.
// Byte 93 is the high byte of that child's length, so 0x7F makes it at least 32512 bytes long.
const DamagedCase kDamaged[] = {
    {"RootLongerThanTheResource", [](Bytes& v) { v.resize(v.size() - 4); },
     "a node at offset 0 of the version resource is"},
    {"ChildPastItsParent", [](Bytes& v) { v[93] = 0x7F; }, "at offset 92 of the version resource"},
    {"KeyWithoutEnd",
     [](Bytes& v) {
         // The root's length is set to the 20 bytes that are left, so that the length check passes
         // and the key is what fails: after the 6 header bytes there is room for 7 characters and
         // no NUL.
         v.resize(20);
         v[0] = 20;
         v[1] = 0;
     },
     "has no end"},
    {"NotVersionInfo", [](Bytes& v) { v[6] = 'W'; }, "not VS_VERSION_INFO"},
    {"NoFixedPart", [](Bytes& v) { v[40] = 0; }, "no fixed part"},
    {"TooShortForAHeader", [](Bytes& v) { v.resize(4); }, "runs past its parent"},
};

// The name becomes the last part of the test's name, so each one has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(VersionInfo, DamagedVersion, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct NumbersCase {
    const char* pszVersion;
    bool bTaken;
    std::uint16_t numbers[4];
};

// Text after the last number is ignored, but a dot promises another number: "1.2." and "1..2" are
// refused, and so is a fifth number. Each number has to fit 16 bits.
TEST(VersionInfo, ParseVersionNumbersTakesOneToFourNumbersAtTheStart) {
    const NumbersCase kCases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"2.1", true, {2, 1, 0, 0}},
        {"7", true, {7, 0, 0, 0}},
        {"2.1 beta", true, {2, 1, 0, 0}},
        {"2.1-rc1", true, {2, 1, 0, 0}},
        {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
        {"65536", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.", false, {}},
        {"1..2", false, {}},
        {"v2", false, {}},
        {"", false, {}},
    };
    for (const NumbersCase& c : kCases) {
        // Filled with nines so that the zeros expected for absent numbers must have been written
        // by the call: "2.1" has to turn 9, 9, 9, 9 into 2, 1, 0, 0. What a refused text leaves
        // here is not checked.
        std::uint16_t numbers[4] = {9, 9, 9, 9};
        EXPECT_EQ(vpack::ParseVersionNumbers(c.pszVersion, numbers), c.bTaken) << c.pszVersion;
        if (c.bTaken) {
            EXPECT_EQ(std::memcmp(numbers, c.numbers, sizeof numbers), 0) << c.pszVersion;
        }
    }
}

} // namespace

// launcher with a Windows stub writes the payload resources into the stub's own resource
// section, keeps the stub's other resources byte for byte, and leaves a sound PE image; verify,
// list and extract read the archive back from there. A stub it cannot rewrite safely is refused.
#include "pack_fixture.h"
#include "pe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace packtest;
using namespace petest;
using testsupport::TempDir;

namespace {

// Starts with the same three bytes as the stub's picture but goes on differently, so a picture
// left over from the stub cannot pass for this one.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 'n', 'e', 'w', ' ', 'j', 'p', 'g'};

// Three images as a multi-size .ico carries them: two DIBs and a 256 x 256 PNG (width and
// height 0 in the directory).
std::vector<IcoImage> IcoImages() {
    // A 40-byte header and 4 bytes per pixel, 1064 bytes in all. Each image has its own fill and
    // size, so images swapped in the launcher would be noticed.
    Bytes dib16(40 + 16 * 16 * 4, 0x11);
    Bytes dib32(40 + 32 * 32 * 4, 0x22);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                 'p',  'n', 'g', ' ', 'd',  'a',  't',  'a'};
    return {{16, 16, 32, dib16}, {32, 32, 32, dib32}, {0, 0, 32, png}};
}

// Gives each test a fresh folder with a sample tree, a stub, a picture, an icon and an archive of
// the tree. A test that needs another stub or icon overwrites the file in that folder before it
// calls Pack().
class WindowsLauncher : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeSampleTree(m_dir / "tree");
        StubShape shape;
        shape.resources = StubResources();
        m_stub = MakeStub(shape);
        WriteBytes(m_dir / "stub.exe", m_stub);
        WriteBytes(m_dir / "bg.jpg", kJpeg);
        m_ico = MakeIco(IcoImages());
        WriteBytes(m_dir / "icon.ico", m_ico);
        // A failure here is fatal in SetUp, so googletest skips the test body instead of running
        // it without an archive.
        ASSERT_EQ(RunPack({"archive", m_dir / "tree", "-o", m_dir / "a.bin"}).nExit, 0);
    }

    // Several tests edit this list by position: index 2 is the stub's path, 3 and 4 are the
    // payload option and its value, and the last element is the output. Keep those places when
    // adding options.
    std::vector<std::string> Args(const std::string& strStub = "stub.exe") const {
        return {"launcher",         "--stub", m_dir / strStub,    "--archive",      m_dir / "a.bin",
                "--lang",           "ro",     "--image",          m_dir / "bg.jpg", "--icon",
                m_dir / "icon.ico", "-o",     m_dir / "setup.exe"};
    }

    // Runs the launcher command on stub.exe with the extra options at the end. The output is
    // setup.exe each time, so a test that packs twice must read or move the first result before
    // the second run.
    RunResult Pack(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = Args();
        args.insert(args.end(), extra.begin(), extra.end());
        return RunPack(args);
    }

    TempDir m_dir;
    Bytes m_stub;
    Bytes m_ico;
};

// Drops the resources of one integer type. Named types such as IMG have nType 0, so passing 0
// would remove those.
std::vector<Res> Without(std::uint16_t nType) {
    std::vector<Res> resources = StubResources();
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Res& r) { return r.nType == nType; }),
                    resources.end());
    return resources;
}

// Answers yes or no without recording a failure, for tests in which a resource is meant to be
// absent.
bool HasResource(const std::vector<Listed>& listed, const std::string& strType,
                 const std::string& strName) {
    return std::any_of(listed.begin(), listed.end(), [&](const Listed& l) {
        return l.strType == strType && l.strName == strName;
    });
}

TEST_F(WindowsLauncher, WritesThePayloadIntoTheResourceSectionAndKeepsTheRest) {
    RunResult result = Pack();

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    const Bytes out = ReadBytes(m_dir / "setup.exe");
    // Resource 131 must be the archive file itself, byte for byte, and 132 the bare language code
    // without a terminator.
    EXPECT_EQ(FindResource(out, "FILES", "#131"), ReadBytes(m_dir / "a.bin"));
    EXPECT_EQ(FindResource(out, "FILES", "#132"), ToBytes("ro"));
    EXPECT_EQ(FindResource(out, "IMG", "#129"), kJpeg);
    // Every resource of the stub but its icon and picture, in its language, byte for byte.
    const std::vector<Listed> listed = ListResources(out);
    for (const Listed& kept : ListResources(m_stub)) {
        // These three types are the ones the options replace, so they are checked separately;
        // whatever else the stub has must survive.
        if (kept.strType == Id(kRtIcon) || kept.strType == Id(kRtGroupIcon) ||
            kept.strType == "IMG")
            continue;
        // The search ignores the language, so a resource kept under the wrong language fails with
        // its own message below and is not just reported as not found.
        auto it = std::find_if(listed.begin(), listed.end(), [&](const Listed& l) {
            return l.strType == kept.strType && l.strName == kept.strName;
        });
        // Fatal, because the next lines dereference the iterator.
        ASSERT_NE(it, listed.end()) << kept.strType << " " << kept.strName;
        EXPECT_EQ(it->nLanguage, kept.nLanguage) << kept.strType << " " << kept.strName;
        EXPECT_EQ(it->data, kept.data) << kept.strType << " " << kept.strName;
    }
    // The stub's 8 resources less its icon group, 2 images and picture, and the 3 payload
    // resources, the new group and its 3 images.
    EXPECT_EQ(listed.size(), 8u - 4u + 3u + 1u + 3u);
    for (const Listed& l : listed) {
        // Asks for 8-byte alignment of the data, stricter than the 4 that the handmade stub uses.
        // The kept resources are therefore checked at their new places too.
        EXPECT_EQ(l.nDataRva % 8, 0u) << l.strType << " " << l.strName;
        if (l.strType == "FILES" || l.strType == "IMG" || l.strType == Id(kRtIcon)) {
            EXPECT_EQ(l.nLanguage, 0) << "language-neutral: " << l.strType << " " << l.strName;
        }
    }
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// The group lists each image of the .ico with its directory fields, and names the RT_ICON
// resource that holds its bytes; the stub's own images are gone.
TEST_F(WindowsLauncher, SplitsTheIcoIntoAnIconGroupAndItsImages) {
    ASSERT_EQ(Pack().nExit, 0);
    const Bytes out = ReadBytes(m_dir / "setup.exe");

    const Bytes group = FindResource(out, Id(kRtGroupIcon), "#128");
    const std::vector<IcoImage> images = IcoImages();
    // Fatal, because the loop below reads the entries through a raw pointer. Three images give 6 +
    // 14 * 3 = 48 bytes.
    ASSERT_EQ(group.size(), 6 + 14 * images.size());
    EXPECT_EQ(Bytes(group.begin(), group.begin() + 6), Bytes({0, 0, 1, 0, 3, 0}));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // In the 14-byte entry width and height come first, planes are at 4, bit count at 6, data
        // size at 8 and the RT_ICON id at 12. The first twelve bytes match an .ico directory
        // entry; there a 32-bit file offset follows in place of the id.
        const unsigned char* p = &group[6 + 14 * i];
        EXPECT_EQ(p[0], images[i].nWidth);
        EXPECT_EQ(p[1], images[i].nHeight);
        EXPECT_EQ(p[4] | p[5] << 8, 1);
        EXPECT_EQ(p[6] | p[7] << 8, 32);
        // Reads three of the size's four bytes, enough for these images, the largest of which has
        // 40 + 32 * 32 * 4 = 4136 bytes.
        EXPECT_EQ(std::uint32_t(p[8] | p[9] << 8 | p[10] << 16), images[i].data.size());
        ids.push_back(Id(p[12] | p[13] << 8));
        EXPECT_EQ(FindResource(out, Id(kRtIcon), ids.back()), images[i].data) << i;
    }
    std::vector<std::string> iconsInFile;
    for (const Listed& l : ListResources(out))
        if (l.strType == Id(kRtIcon))
            iconsInFile.push_back(l.strName);
    // Sorts as text, while the file lists ids by number. The two orders agree as long as the ids
    // have the same number of digits; "#10" would sort before "#2".
    std::sort(ids.begin(), ids.end());
    // Equality shows that the group refers to each image in the file once and that no image of the
    // stub is left behind.
    EXPECT_EQ(iconsInFile, ids);
}

// The sizes, the data directory, SizeOfImage, SizeOfInitializedData and CheckSum agree with the
// new section, which is still last and ends the file; everything else is the stub's.
TEST_F(WindowsLauncher, LeavesASoundImage) {
    ASSERT_EQ(Pack().nExit, 0);
    const Bytes out = ReadBytes(m_dir / "setup.exe");
    const Headers before = ReadHeaders(m_stub);
    const Headers h = ReadHeaders(out);

    // Fatal, since the checks below take the last section for the stub's .rsrc.
    ASSERT_EQ(h.sections.size(), before.sections.size());
    const SectionHeader& rsrc = h.sections.back();
    EXPECT_EQ(rsrc.strName, ".rsrc");
    EXPECT_EQ(rsrc.nVirtualAddress, before.sections.back().nVirtualAddress);
    EXPECT_EQ(rsrc.nRawOffset, before.sections.back().nRawOffset);
    EXPECT_EQ(h.nResourceRva, rsrc.nVirtualAddress);
    EXPECT_EQ(h.nResourceSize, rsrc.nVirtualSize);
    // Together these three lines say that the raw size is the virtual size rounded up to the next
    // 0x200 and no further: 0x201 must give 0x400, and an exact multiple stays.
    EXPECT_EQ(rsrc.nRawSize % 0x200, 0u);
    EXPECT_GE(rsrc.nRawSize, rsrc.nVirtualSize);
    EXPECT_LT(rsrc.nRawSize - rsrc.nVirtualSize, 0x200u);
    EXPECT_EQ(out.size(), std::size_t(rsrc.nRawOffset) + rsrc.nRawSize);
    EXPECT_EQ(h.nSizeOfImage % 0x1000, 0u);
    // The image ends with the last section, rounded up to the 0x1000 section alignment.
    EXPECT_EQ(h.nSizeOfImage, (rsrc.nVirtualAddress + rsrc.nVirtualSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(h.nSizeOfInitializedData, rsrc.nRawSize); // .rsrc is the stub's only data section
    EXPECT_EQ(h.nCheckSum, Checksum(out));
    // The stub's own CheckSum is 0, so a nonzero value shows that the field was written.
    EXPECT_NE(h.nCheckSum, 0u);
    // Headers and sections before .rsrc: the stub's, but for the fields above.
    Bytes masked = out;
    Bytes stubMasked = m_stub;
    // Both copies are cut where .rsrc starts, and the fields allowed to change are zeroed in both.
    // The comparison then covers the rest of the headers and all of .text, so a stray write there
    // fails.
    for (Bytes* p : {&masked, &stubMasked}) {
        p->resize(rsrc.nRawOffset);
        // In order: SizeOfInitializedData, SizeOfImage, CheckSum, and the address and size of the
        // resource directory. The address is unchanged by the checks above, but masking it keeps
        // the entry whole.
        for (std::size_t at : {h.nOptional + 8, h.nOptional + 56, h.nOptional + 64,
                               h.nOptional + 96 + 16, h.nOptional + 96 + 20})
            std::fill(p->begin() + static_cast<std::ptrdiff_t>(at),
                      p->begin() + static_cast<std::ptrdiff_t>(at + 4), 0);
        // The second section header: it follows the 224-byte optional header and the 40 bytes for
        // .text. Just its virtual size at 8 and raw size at 16 are masked, so its name, address,
        // file offset and flags are still compared.
        const std::size_t nRsrcHeader = h.nOptional + 224 + 40;
        std::fill(p->begin() + static_cast<std::ptrdiff_t>(nRsrcHeader + 8),
                  p->begin() + static_cast<std::ptrdiff_t>(nRsrcHeader + 12), 0);
        std::fill(p->begin() + static_cast<std::ptrdiff_t>(nRsrcHeader + 16),
                  p->begin() + static_cast<std::ptrdiff_t>(nRsrcHeader + 20), 0);
    }
    EXPECT_EQ(masked, stubMasked);
}

TEST_F(WindowsLauncher, IsReadBackByVerifyListAndExtract) {
    ASSERT_EQ(Pack().nExit, 0);

    RunResult verify = RunPack({"verify", m_dir / "setup.exe"});
    RunResult list = RunPack({"list", m_dir / "setup.exe"});
    // Listing the bare archive gives the expected text, so the test does not depend on how a
    // listing is laid out.
    RunResult listArchive = RunPack({"list", m_dir / "a.bin"});
    RunResult extract = RunPack({"extract", m_dir / "setup.exe", "-C", m_dir / "out"});

    EXPECT_EQ(verify.nExit, 0) << verify.strErr;
    // Eleven is the count reached in the first test: 4 resources kept from the stub, 3 of payload,
    // the icon group and its 3 images.
    EXPECT_NE(verify.strOut.find("sound Windows launcher (11 resources)"), std::string::npos)
        << verify.strOut;
    EXPECT_EQ(list.nExit, 0) << list.strErr;
    EXPECT_EQ(list.strOut, listArchive.strOut);
    EXPECT_EQ(extract.nExit, 0) << extract.strErr;
    EXPECT_EQ(DescribeTree(m_dir / "out"), DescribeTree(m_dir / "tree"));
}

// A launcher's archive can feed the next launcher, and packing the same inputs twice gives the
// same bytes.
TEST_F(WindowsLauncher, TakesTheArchiveOfAWindowsLauncher) {
    ASSERT_EQ(Pack().nExit, 0);
    // Moved aside, the first launcher serves as input while the second run writes setup.exe anew.
    fs::rename(m_dir / "setup.exe", m_dir / "first.exe");
    std::vector<std::string> args = Args();
    // Replaces the archive's path wherever it stands in the list, so this does not depend on its
    // position.
    std::replace(args.begin(), args.end(), m_dir / "a.bin", m_dir / "first.exe");

    RunResult result = RunPack(args);

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    // Had the whole launcher been embedded in place of the archive inside it, the second file
    // would be larger. Equal bytes also show that nothing varies from run to run.
    EXPECT_EQ(ReadBytes(m_dir / "setup.exe"), ReadBytes(m_dir / "first.exe"));
}

// A name that is not ASCII is unpacked as it is only where Windows takes the ANSI calls as
// UTF-8: the vendor is told, whether the names come from a tree or an archive; ASCII names and a
// Linux launcher give no warning.
// The lines of a warning output that are about names that are not ASCII.
std::string NameWarnings(const std::string& strErr) {
    std::string strKept;
    std::size_t nAt = 0;
    while (nAt < strErr.size()) {
        std::size_t nEnd = strErr.find('\n', nAt);
        // The end includes the newline, and a last line without one runs to the end of the text.
        // Either way nAt moves forward, so the loop ends: "a\nb" is read as 0 to 2 and then 2 to
        // 3.
        nEnd = nEnd == std::string::npos ? strErr.size() : nEnd + 1;
        const std::string strLine = strErr.substr(nAt, nEnd - nAt);
        if (strLine.find("the name is not ASCII") != std::string::npos)
            strKept += strLine;
        nAt = nEnd;
    }
    return strKept;
}

TEST_F(WindowsLauncher, WarnsOfNamesThatAreNotAscii) {
    fs::create_directories(m_dir / "plain/sub");
    testsupport::WriteFile(m_dir / "plain/sub/setup.exe", "MZ");
    const std::string strWarning = "velmora-pack: warning: ";
    const std::string strWhy = ": the name is not ASCII; Windows 10 1903 and later unpack it as "
                               "it is, older Windows creates it under another name or not at all";
    std::vector<std::string> fromTree = Args();
    // Swaps the archive option and its value for a folder, so the same tree reaches the tool once
    // as an archive and once as files.
    fromTree[3] = "--payload";
    fromTree[4] = m_dir / "tree";
    std::vector<std::string> plain = fromTree;
    plain[4] = m_dir / "plain";
    std::vector<std::string> linuxStub = fromTree;
    // The length 9 is given because the text has a NUL inside, at which a plain C string would
    // end. The literal is split after \x7f because the E that follows is a hex digit and would
    // become part of the escape.
    WriteBytes(m_dir / "linux-stub", ToBytes(std::string("\x7f"
                                                         "ELF\0stub",
                                                         9)));
    linuxStub[2] = m_dir / "linux-stub";
    // The Linux case writes to another name without .exe, so it does not overwrite the Windows
    // output.
    linuxStub.back() = m_dir / "setup";

    const RunResult archive = RunPack(Args());
    const RunResult tree = RunPack(fromTree);
    const RunResult ascii = RunPack(plain);
    const RunResult linuxLauncher = RunPack(linuxStub);

    // The payload is not a whole menu's, so the menu's own warnings come too: only the names'
    // warnings are looked at here.
    EXPECT_EQ(archive.nExit, 0) << archive.strErr;
    // A name from the archive is shown as stored there, with a backslash. One from a tree, checked
    // next, is shown as the path of the source file, which the vendor can look up.
    EXPECT_EQ(NameWarnings(archive.strErr), strWarning + "'doc_en\\\xc3\xa9t\xc3\xa9.txt'" +
                                                strWhy + ", depending on its code page\n");
    EXPECT_EQ(tree.nExit, 0) << tree.strErr;
    EXPECT_EQ(NameWarnings(tree.strErr), strWarning + "'" +
                                             (m_dir / "tree/doc_en/\xc3\xa9t\xc3\xa9.txt") +
                                             "'" + strWhy + ", depending on its code page\n");
    EXPECT_EQ(ascii.nExit, 0) << ascii.strErr;
    EXPECT_EQ(NameWarnings(ascii.strErr), "");
    EXPECT_EQ(linuxLauncher.nExit, 0) << linuxLauncher.strErr;
    EXPECT_EQ(NameWarnings(linuxLauncher.strErr), "");
}

// The stub's own launcher resources (a language, a picture) are replaced, not doubled.
TEST_F(WindowsLauncher, ReplacesTheStubsLanguageAndPictureInEveryLanguage) {
    StubShape shape;
    shape.resources = StubResources();
    // These have other languages than the neutral payload resources. If the tool replaced only an
    // exact match of type, name and language, both copies would remain and FindResource would
    // report more than one language.
    shape.resources.push_back({"FILES", 0, "", 132, 0x0409, {'e', 'n'}});
    shape.resources.push_back({"IMG", 0, "", 129, 0x0418, {0xFF, 0xD8, 0xFF, 'r', 'o'}});
    WriteBytes(m_dir / "stub.exe", MakeStub(shape));

    ASSERT_EQ(Pack().nExit, 0);

    const Bytes out = ReadBytes(m_dir / "setup.exe");
    EXPECT_EQ(FindResource(out, "FILES", "#132"), ToBytes("ro"));
    EXPECT_EQ(FindResource(out, "IMG", "#129"), kJpeg);
}

// The vendor's fields replace the stub's; the stub's other strings, its language and its
// table stay.
TEST_F(WindowsLauncher, WritesTheVendorsVersionInformation) {
    RunResult result = Pack({"--product-name", "Docs Pro", "--product-version", "2.5.1 beta",
                             "--company", "Acme \xc8\x98i Fiii"});

    ASSERT_EQ(result.nExit, 0) << result.strErr;
    const Bytes out = ReadBytes(m_dir / "setup.exe");
    // Starting from the stub's own strings means that a string lost or added by the rewrite fails
    // the comparison, not just a wrong new value.
    std::map<std::string, std::string> expected = VersionStrings(FindResource(m_stub, "#16", "#1"));
    expected["CompanyName"] = "Acme ?i Fiii"; // U+0218 as one UTF-16 unit
    expected["ProductName"] = "Docs Pro";
    expected["ProductVersion"] = "2.5.1 beta";
    // One option sets both version strings, the product's and the file's.
    expected["FileVersion"] = "2.5.1 beta";
    const Bytes version = FindResource(out, "#16", "#1");
    std::map<std::string, std::string> strings = VersionStrings(version);
    // VersionStrings keeps the low byte of each unit, so U+0218 comes back as 0x18. It is turned
    // into the question mark used in the expected text.
    for (auto& [key, value] : strings)
        std::replace(value.begin(), value.end(), '\x18', '?'); // the low byte of U+0218
    EXPECT_EQ(strings, expected);
    EXPECT_EQ(FixedField(version, 0), 0xFEEF04BDu);
    // The numeric fields take the leading numbers of "2.5.1 beta": 2 and 5 make 0x00020005, 1 and
    // a missing fourth number make 0x00010000. The word after them appears in the strings alone.
    EXPECT_EQ(FixedField(version, 2), 0x00020005u);
    EXPECT_EQ(FixedField(version, 3), 0x00010000u);
    EXPECT_EQ(FixedField(version, 4), 0x00020005u);
    EXPECT_EQ(FixedField(version, 5), 0x00010000u);
    // FindResource does not look at the language, so it is checked here: the rewritten resource
    // must stay under the stub's 0x0409.
    for (const Listed& l : ListResources(out))
        if (l.strType == "#16") {
            EXPECT_EQ(l.nLanguage, 0x0409);
        }
}

TEST_F(WindowsLauncher, KeepsTheStubsVersionFieldsThatAreNotGiven) {
    ASSERT_EQ(Pack({"--company", "Acme"}).nExit, 0);

    const Bytes stubVersion = FindResource(m_stub, "#16", "#1");
    const Bytes version = FindResource(ReadBytes(m_dir / "setup.exe"), "#16", "#1");
    std::map<std::string, std::string> expected = VersionStrings(stubVersion);
    expected["CompanyName"] = "Acme";
    EXPECT_EQ(VersionStrings(version), expected);
    // Covers all 13 fields of the 52-byte fixed part: without a version option the stub's numbers
    // must stay as well.
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(FixedField(version, i), FixedField(stubVersion, i)) << i;
}

// A stub without version information gets one only when the options ask for it.
TEST_F(WindowsLauncher, WritesVersionInformationOnlyWhenAsked) {
    StubShape shape;
    shape.resources = Without(kRtVersion);
    WriteBytes(m_dir / "stub.exe", MakeStub(shape));

    ASSERT_EQ(Pack().nExit, 0);
    // Read before the second Pack(), which writes over the same setup.exe.
    const std::vector<Listed> plain = ListResources(ReadBytes(m_dir / "setup.exe"));
    ASSERT_EQ(Pack({"--product-name", "Docs Pro", "--product-version", "3"}).nExit, 0);
    const Bytes out = ReadBytes(m_dir / "setup.exe");

    EXPECT_FALSE(HasResource(plain, "#16", "#1"));
    const Bytes version = FindResource(out, "#16", "#1");
    EXPECT_EQ(VersionStrings(version),
              (std::map<std::string, std::string>{
                  {"FileVersion", "3"}, {"ProductName", "Docs Pro"}, {"ProductVersion", "3"}}));
    EXPECT_EQ(FixedField(version, 0), 0xFEEF04BDu);
    // A lone "3" stands for 3.0, so the high half is 3 and the low half 0.
    EXPECT_EQ(FixedField(version, 2), 0x00030000u);
    EXPECT_EQ(FixedField(version, 4), 0x00030000u);
    EXPECT_EQ(FixedField(version, 9), 1u); // VFT_APP
    // Neither VersionStrings nor FixedField covers the Translation value, so its node is found by
    // searching for the key as UTF-16 bytes.
    const std::string translation = "Translation";
    Bytes key;
    for (char c : translation) {
        key.push_back(static_cast<unsigned char>(c));
        key.push_back(0);
    }
    auto at = std::search(version.begin(), version.end(), key.begin(), key.end());
    ASSERT_NE(at, version.end());
    // After the key's NUL and the padding to 4: 0409 04B0.
    const std::size_t nValue = (static_cast<std::size_t>(at - version.begin()) + 24 + 3) / 4 * 4;
    EXPECT_EQ(Bytes(version.begin() + static_cast<std::ptrdiff_t>(nValue),
                    version.begin() + static_cast<std::ptrdiff_t>(nValue + 4)),
              Bytes({0x09, 0x04, 0xB0, 0x04}));
}

// One stub to be refused. The rows use plain function pointers, so their lambdas cannot capture
// anything; pszMustSay is a part of the message and not the whole of it.
struct BadStubCase {
    const char* pszName;
    void (*changeSpec)(StubShape& shape); // before the stub is made, or null
    void (*changeBytes)(Bytes& stub);     // after, or null
    const char* pszMustSay;
};

// googletest finds this by the argument's type and prints the case's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const BadStubCase& c, std::ostream* os) {
    *os << c.pszName;
}

// The first data entry of the resource tree: the first entry's target on each level.
std::size_t FirstDataEntry(const Bytes& stub) {
    // Takes the last section for the resource section, which holds for stubs without .reloc and
    // without a missing .rsrc.
    const std::size_t nRoot = ReadHeaders(stub).sections.back().nRawOffset;
    std::size_t nTable = nRoot;
    for (int nLevel = 0; nLevel < 3; ++nLevel) {
        // Offset 20 is the second half of the first entry, after the 16-byte table header. The
        // mask 0x7F clears the bit that marks a table. After three levels, type, name and
        // language, the target is the data entry.
        const std::uint32_t nTarget = stub[nTable + 20] | stub[nTable + 21] << 8 |
                                      stub[nTable + 22] << 16 | (stub[nTable + 23] & 0x7F) << 24;
        nTable = nRoot + nTarget;
    }
    return nTable;
}

std::uint32_t Get32(const Bytes& b, std::size_t nAt) {
    return std::uint32_t(b[nAt]) | std::uint32_t(b[nAt + 1]) << 8 |
           std::uint32_t(b[nAt + 2]) << 16 | std::uint32_t(b[nAt + 3]) << 24;
}

void Set32(Bytes& b, std::size_t nAt, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        b[nAt + i] = static_cast<unsigned char>(n >> 8 * i);
}

// The file offsets of the resource tree's data entries, in the order of the tree.
std::vector<std::size_t> DataEntries(const Bytes& pe) {
    const std::size_t nRoot = ReadHeaders(pe).sections.back().nRawOffset;
    std::vector<std::size_t> out;
    // A work list of tables with their level: 0 for types, 1 for names, 2 for languages. Tables
    // are added while it is being walked, which is why the loop uses an index.
    std::vector<std::pair<std::size_t, int>> tables = {{nRoot, 0}};
    for (std::size_t k = 0; k < tables.size(); ++k) {
        // Copied and not bound by reference, because the insert below can move the vector's
        // elements.
        const auto [nTable, nLevel] = tables[k];
        // The word at 12 holds both entry counts, named ones in the low half and ids in the high
        // half.
        const std::size_t nEntries =
            (Get32(pe, nTable + 12) & 0xFFFF) + (Get32(pe, nTable + 12) >> 16);
        std::vector<std::pair<std::size_t, int>> below;
        for (std::size_t i = 0; i < nEntries; ++i) {
            const std::uint32_t nTarget = Get32(pe, nTable + 16 + 8 * i + 4) & 0x7FFFFFFF;
            if (nLevel < 2)
                below.push_back({nRoot + nTarget, nLevel + 1});
            else
                out.push_back(nRoot + nTarget);
        }
        // Putting the children right after their parent gives a depth-first walk, so the entries
        // come out in the order ListResources uses.
        tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(k + 1), below.begin(),
                      below.end());
    }
    return out;
}

// The second resource's data is the first one's block, or lies inside it.
void RepeatFirstData(Bytes& b) {
    // In the stub the first two entries are "IMG" 129 and icon 1; in a packed launcher they are
    // "FILES" 131 and 132. The messages expected in the two tables name these pairs, so a new
    // resource that sorts earlier would change them.
    const std::vector<std::size_t> entries = DataEntries(b);
    Set32(b, entries[1], Get32(b, entries[0]));
    Set32(b, entries[1] + 4, Get32(b, entries[0] + 4));
}

void OverlapFirstData(Bytes& b) {
    const std::vector<std::size_t> entries = DataEntries(b);
    // One byte, starting two bytes into the first block. The stub's picture has 6 bytes, so the
    // range lies inside it and neither its start nor its size equals the first one's.
    Set32(b, entries[1], Get32(b, entries[0]) + 2);
    Set32(b, entries[1] + 4, 1);
}

// The cuts are chosen from MakeStub's layout: 0x100 bytes off the end falls within .rsrc, which is
// padded to 0x200; 0x150 lies inside the first section header, which spans 0x138 to 0x160; 0x41
// leaves one byte of the PE header. DataOutsideTheFile sets the third byte of a data entry's size,
// which makes 6 bytes into 0x100006. A row changes either the shape or the finished bytes, so the
// unused hook is null.
const BadStubCase kBadStubs[] = {
    {"TruncatedInItsSections", nullptr, [](Bytes& b) { b.resize(b.size() - 0x100); },
     "its section .rsrc runs past the end of the file"},
    {"TruncatedInItsSectionTable", nullptr, [](Bytes& b) { b.resize(0x150); },
     "its section table runs past the end of the file: the file is truncated"},
    {"TruncatedBeforeItsPeHeader", nullptr, [](Bytes& b) { b.resize(0x41); },
     "its PE header at 0x40 lies past the end of the file: the file is truncated"},
    {"DosProgram", nullptr, [](Bytes& b) { b[0x40] = 'N'; }, "is a DOS program"},
    {"Pe32Plus", [](StubShape& s) { s.nMagic = 0x020B; }, nullptr,
     "not a 32-bit Windows program (PE32 for i386): it is PE32+"},
    {"Amd64", [](StubShape& s) { s.nMachine = 0x8664; }, nullptr,
     "not a 32-bit Windows program (PE32 for i386): it is PE32 for machine 0x8664"},
    {"ConsoleProgram", [](StubShape& s) { s.nSubsystem = 3; }, nullptr,
     "not a Windows GUI program: its subsystem is 3"},
    {"Dll", [](StubShape& s) { s.nCharacteristics |= 0x2000; }, nullptr, "is a DLL"},
    {"NoResourceSection", [](StubShape& s) { s.bResourceSection = false; }, nullptr,
     "has no resource section"},
    {"ResourceSectionNotLast", [](StubShape& s) { s.bRelocAfterResources = true; }, nullptr,
     "has its resource section .rsrc before the section .reloc"},
    {"Signed", [](StubShape& s) { s.nCertificateSize = 0x200; }, nullptr, "sign after packing"},
    {"DataAfterItsLastSection", [](StubShape& s) { s.overlay = Bytes(7, 'x'); }, nullptr,
     "has 7 bytes after its last section"},
    {"NoDialog", [](StubShape& s) { s.resources = Without(kRtDialog); }, nullptr,
     "has no dialog template 102"},
    {"ALauncher",
     [](StubShape& s) {
         // Added to the normal resources, so the archive already present is the sole reason for a
         // refusal.
         s.resources.push_back({"FILES", 0, "", 131, 0, {1, 2, 3, 4}});
     },
     nullptr, "already carries the archive \"FILES\" 131"},
    {"DataOutsideTheFile", nullptr, [](Bytes& b) { b[FirstDataEntry(b) + 6] = 0x10; },
     "has a damaged resource directory: the data of resource \"IMG\" 129"},
    {"RepeatedResourceData", nullptr, RepeatFirstData,
     "has resources whose data overlap: \"IMG\" 129 and 3 1 share the bytes at file offset"},
    {"OverlappingResourceData", nullptr, OverlapFirstData,
     "has resources whose data overlap: \"IMG\" 129 and 3 1 share the bytes at file offset"},
};

// Takes SetUp and the helpers from WindowsLauncher and adds the parameter, so each row runs with a
// complete set of inputs.
class BadWindowsStub : public WindowsLauncher, public ::testing::WithParamInterface<BadStubCase> {};

TEST_P(BadWindowsStub, IsRefusedAndNothingIsWritten) {
    StubShape shape;
    shape.resources = StubResources();
    if (GetParam().changeSpec)
        GetParam().changeSpec(shape);
    Bytes stub = MakeStub(shape);
    // Applied to the finished image, as cuts and damaged entries cannot be expressed in a
    // StubShape.
    if (GetParam().changeBytes)
        GetParam().changeBytes(stub);
    // Saved beside the good stub.exe; Args("bad.exe") selects it, and the other inputs are valid.
    WriteBytes(m_dir / "bad.exe", stub);

    RunResult result = RunPack(Args("bad.exe"));

    // Status 1 is for input files that are refused; wrong option values give 2, as the table of
    // bad inputs shows.
    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("the stub '" + (m_dir / "bad.exe") + "'"), std::string::npos)
        << result.strErr;
    EXPECT_NE(result.strErr.find(GetParam().pszMustSay), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
    // A refusal must also remove the file that the output was being written to under a temporary
    // name.
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WindowsLauncher, BadWindowsStub, ::testing::ValuesIn(kBadStubs),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Repeats a whole string, needed for letters of several UTF-8 bytes, which the fill constructor of
// std::string cannot repeat.
std::string Repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// One refused run of the launcher command. Besides "@ico", a leading "@linux" puts an ELF stub in
// place of the Windows one; the status is 1 for a bad file and 2 for a bad option.
struct BadInputCase {
    const char* pszName;
    std::vector<std::string> extra; // options added; "@ico" writes a broken .ico first
    int nExit;
    const char* pszMustSay;
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.pszName;
}

class BadWindowsInput : public WindowsLauncher,
                        public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadWindowsInput, IsRefusedAndNothingIsWritten) {
    std::vector<std::string> extra = GetParam().extra;
    if (!extra.empty() && extra[0] == "@ico") {
        Bytes ico = m_ico;
        // MakeIco puts the data of the third image last, so one byte less leaves images 1 and 2
        // whole and makes image 3 run past the end.
        ico.resize(ico.size() - 1); // the PNG's last byte
        WriteBytes(m_dir / "icon.ico", ico);
        // The marker is meant for this test and must not reach the tool as an argument.
        extra.erase(extra.begin());
    }
    if (!extra.empty() && extra[0] == "@linux") {
        WriteBytes(m_dir / "stub.exe", ToBytes(std::string("\x7f"
                                                           "ELF\0stub",
                                                           9)));
        extra.erase(extra.begin());
    }

    RunResult result = Pack(extra);

    EXPECT_EQ(result.nExit, GetParam().nExit);
    EXPECT_NE(result.strErr.find(GetParam().pszMustSay), std::string::npos) << result.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// The values sit just past their limits: 65536 is one more than 16 bits hold, and 1025 letters are
// one unit too many although they take 2050 bytes. In the last row the 4 characters of "1.0 " and
// 513 letters of two units each make 4 + 1026 = 1030, which shows that units are counted and not
// letters.
const BadInputCase kBadInputs[] = {
    {"IcoImageOutsideTheFile", {"@ico"}, 1, "icon.ico' is not an .ico file: its image 3"},
    {"VersionOptionsForALinuxStub", {"@linux", "--company", "Acme"}, 2, "are for a Windows"},
    {"VersionWithoutNumbers",
     {"--product-version", "beta"},
     2,
     "--product-version 'beta' does not start with a version number"},
    {"VersionNumberTooLarge", {"--product-version", "1.65536"}, 2, "up to 65535"},
    {"EmptyProductName", {"--product-name", ""}, 2, "--product-name must be text"},
    {"CompanyNotUtf8", {"--company", "\xff"}, 2, "--company must be text in UTF-8"},
    {"ProductNameOf33000Units",
     {"--product-name", std::string(33000, 'n')},
     2,
     "--product-name is 33000 UTF-16 units long; a version string holds at most 1024"},
    {"CompanyOf1025TwoByteLetters",
     {"--company", Repeated("\xc8\x98", 1025)},
     2,
     "--company is 1025 UTF-16 units long"},
    {"VersionOf513LettersOfTwoUnits",
     {"--product-version", "1.0 " + Repeated("\xf0\x9f\x98\x80", 513)},
     2,
     "--product-version is 1030 UTF-16 units long"},
};

INSTANTIATE_TEST_SUITE_P(WindowsLauncher, BadWindowsInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Values of 1024 UTF-16 units are written whole; values that fit but would make the stub's version
// information pass the 65535 bytes its lengths can count are refused with the options named.
TEST_F(WindowsLauncher, TakesVersionStringsUpTo1024UnitsInAResourceUpTo65535Bytes) {
    // Both values are exactly at the limit. The company takes 2048 bytes in UTF-8, so a limit
    // counted in bytes would refuse it.
    const std::string strName(1024, 'n');
    const std::string strCompany = Repeated("\xc8\x98", 1024);
    ASSERT_EQ(Pack({"--product-name", strName, "--company", strCompany}).nExit, 0);
    std::map<std::string, std::string> strings =
        VersionStrings(FindResource(ReadBytes(m_dir / "setup.exe"), "#16", "#1"));
    EXPECT_EQ(strings["ProductName"], strName);
    EXPECT_EQ(strings["CompanyName"], Repeated("\x18", 1024)); // the low byte of U+0218
    // Removed so that the check at the end tells whether the second, refused run wrote anything.
    fs::remove(m_dir / "setup.exe");

    StubShape shape;
    shape.resources = Without(kRtVersion);
    // 31500 characters take 63000 bytes, which still fits. Two values of 1024 units add 4096 more,
    // and 67096 is past 65535 even before headers and keys are counted.
    shape.resources.push_back(
        {"", kRtVersion, "", 1, 0x0409, VersionResource({{"Comments", std::string(31500, 'c')}})});
    // Makes sure that the stub's own resource is within the limit, so the refusal comes from the
    // added strings.
    ASSERT_LT(shape.resources.back().data.size(), 65535u);
    WriteBytes(m_dir / "stub.exe", MakeStub(shape));
    RunResult result = Pack({"--product-name", strName, "--company", strName});

    EXPECT_EQ(result.nExit, 2);
    EXPECT_NE(result.strErr.find("with --product-name and --company the version information "
                                 "would be "),
              std::string::npos)
        << result.strErr;
    EXPECT_NE(result.strErr.find("bytes long; it holds at most 65535"), std::string::npos)
        << result.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// The 32-bit launcher holds its image (with the archive in it), the N bytes of the stream and
// 64 MiB of its own at once: a payload is refused when that passes the 3 GiB it counts on, with
// what it would need named; just below, the launcher is written.
TEST_F(WindowsLauncher, RefusesAPayloadThatTheLauncherCouldNotHoldInItsAddressSpace) {
    const std::uint64_t nMost = std::uint64_t(3) << 30;
    const std::uint64_t nOwn = std::uint64_t(64) << 20;
    // The archive file starts with N, the length of its record stream, as a 32-bit number.
    const std::uint64_t nStream = Get32(ReadBytes(m_dir / "a.bin"), 0);
    struct {
        std::uint32_t nTextVirtualSize;
        // 0xBC000000 is 3 GiB less 64 MiB, so .text alone uses up what is left beside the
        // launcher's own memory, and the headers, .rsrc and stream pass the limit. The first case
        // is 64 KiB smaller, which leaves room for them.
        bool bTaken;
    } const kCases[] = {{0xBC000000u - 0x10000u, true}, {0xBC000000u, false}};
    for (const auto& c : kCases) {
        StubShape shape;
        shape.resources = StubResources();
        shape.nTextVirtualSize = c.nTextVirtualSize;
        WriteBytes(m_dir / "stub.exe", MakeStub(shape));
        // Clears the output of the previous round; in the first round there is none, and
        // fs::remove then just returns false.
        fs::remove(m_dir / "setup.exe");

        RunResult result = Pack();

        const std::uint32_t nImage = ReadHeaders(ReadBytes(m_dir / "stub.exe")).nSizeOfImage;
        // Adds the image size to any failure below, which tells the two rounds apart.
        SCOPED_TRACE(nImage);
        if (c.bTaken) {
            EXPECT_EQ(result.nExit, 0) << result.strErr;
            const Headers written = ReadHeaders(ReadBytes(m_dir / "setup.exe"));
            // Uses the size of the written image, not the stub's, because the payload makes .rsrc
            // grow.
            EXPECT_LE(written.nSizeOfImage + nStream + nOwn, nMost);
            EXPECT_EQ(RunPack({"verify", m_dir / "setup.exe"}).nExit, 0);
            continue;
        }
        EXPECT_EQ(result.nExit, 1);
        EXPECT_NE(result.strErr.find("the Windows launcher would need "), std::string::npos)
            << result.strErr;
        EXPECT_NE(result.strErr.find(" bytes of address space at once to unpack its payload: its "
                                     "image of "),
                  std::string::npos)
            << result.strErr;
        EXPECT_NE(result.strErr.find("N = " + std::to_string(nStream) +
                                     " bytes of the record stream and 67108864 of its own; a "
                                     "32-bit launcher counts on at most 3221225472"),
                  std::string::npos)
            << result.strErr;
        EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
        EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
    }
}

// The stream is one block of N bytes: a zero-filled file (sparse here) of 1.75 GiB passes the
// largest block the launcher counts on, whatever the image; it is refused before it is
// compressed.
TEST_F(WindowsLauncher, RefusesAStreamLargerThanTheLargestBlockTheLauncherCountsOn) {
    fs::create_directories(m_dir / "zeros");
    testsupport::WriteFile(m_dir / "zeros/setup.exe", "MZ");
    std::vector<std::string> args = Args();
    args[3] = "--payload";
    args[4] = m_dir / "zeros";
    // 2 GiB less 256 MiB, that is 1879048192 bytes.
    const std::uint64_t nMost = (std::uint64_t(2) << 30) - (std::uint64_t(256) << 20);
    // N: the end byte, setup.exe's record (9 + 9 + 2) and big.bin's (9 + 7 + its size).
    const std::uint64_t nOverhead = 1 + 20 + 16;

    // The file must exist before resize_file can extend it, and extending it needs no write of the
    // 1.75 GiB.
    testsupport::WriteFile(m_dir / "zeros/big.bin", "");
    // Taking off the overhead of 37 bytes and adding 1 makes N exactly one more than the limit, so
    // the test fails if the comparison is off by one.
    fs::resize_file(m_dir / "zeros/big.bin", nMost - nOverhead + 1);

    RunResult refused = RunPack(args);

    EXPECT_EQ(refused.nExit, 1);
    EXPECT_NE(refused.strErr.find(
                  "the Windows launcher would need one block of N = " + std::to_string(nMost + 1) +
                  " bytes for the record stream of its payload; a 32-bit "
                  "launcher counts on one of at most " +
                  std::to_string(nMost)),
              std::string::npos)
        << refused.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
    EXPECT_TRUE(TemporaryLeftovers(m_dir.path()).empty());
}

// A Windows program that is not a launcher, or whose resource directory is damaged, is named
// so by verify, list and extract; none of them takes it for a bare archive.
TEST_F(WindowsLauncher, VerifyNamesAStubOrADamagedDirectory) {
    ASSERT_EQ(Pack().nExit, 0);
    Bytes damaged = ReadBytes(m_dir / "setup.exe");
    const Headers h = ReadHeaders(damaged);
    const std::size_t nRoot = h.sections.back().nRawOffset;
    // Offset 20 is the target field of the root's first entry and 3 its top byte. 0xF0 keeps the
    // bit that marks a table and makes the offset at least 0x70000000.
    damaged[nRoot + 20 + 3] = 0xF0; // the first type's table far outside the section
    WriteBytes(m_dir / "damaged.exe", damaged);

    // Both commands read the same two files, one intact but without an archive and one with a
    // broken tree, and must tell the two cases apart.
    for (const char* pszCommand : {"verify", "list"}) {
        RunResult stub = RunPack({pszCommand, m_dir / "stub.exe"});
        RunResult bad = RunPack({pszCommand, m_dir / "damaged.exe"});
        EXPECT_EQ(stub.nExit, 1) << pszCommand;
        EXPECT_NE(stub.strErr.find("has no archive resource \"FILES\" 131"), std::string::npos)
            << stub.strErr;
        EXPECT_EQ(bad.nExit, 1) << pszCommand;
        EXPECT_NE(bad.strErr.find("the Windows launcher has a damaged resource directory: a "
                                  "resource table lies outside the resource section at file "
                                  "offset"),
                  std::string::npos)
            << bad.strErr;
    }
    RunResult extract = RunPack({"extract", m_dir / "stub.exe", "-C", m_dir / "out"});
    EXPECT_EQ(extract.nExit, 1);
    EXPECT_NE(extract.strErr.find("\"FILES\" 131"), std::string::npos) << extract.strErr;
    // The archive is looked for before the target folder is created, so a failed extract leaves no
    // empty folder.
    EXPECT_FALSE(testsupport::Exists(m_dir / "out"));
}

std::size_t PeHeader(const Bytes& b) {
    return Get32(b, 0x3C);
}

void Set16(Bytes& b, std::size_t nAt, std::uint32_t n) {
    b[nAt] = static_cast<unsigned char>(n);
    b[nAt + 1] = static_cast<unsigned char>(n >> 8);
}

// A certificate table of WIN_CERTIFICATE entries (revision 2, PKCS #7) of these content sizes,
// each padded to 8 bytes, at nAt; the file is extended to hold it, and the directory points at it.
void AppendCertificates(Bytes& b, std::size_t nAt, std::vector<std::size_t> sizes) {
    // With nAt at the end of the file this changes nothing; with a larger nAt it leaves a gap of
    // zeros, which one of the edited launchers uses.
    b.resize(nAt, 0);
    for (std::size_t nSize : sizes) {
        const std::size_t nEntry = b.size();
        // The 8-byte entry header and the content are rounded up to 8 together: 0x100 gives 264
        // bytes, and 0x21 gives 41 rounded to 48. The length stored in the entry is the one before
        // rounding.
        b.resize(nEntry + (8 + nSize + 7) / 8 * 8, 0x30);
        Set32(b, nEntry, static_cast<std::uint32_t>(8 + nSize));
        Set16(b, nEntry + 4, 0x0200);
        Set16(b, nEntry + 6, 2);
    }
    // From the PE header: 24 bytes to the optional header, 96 to the directories, then the fifth
    // directory. Its first field is a file offset.
    const std::size_t nDirectory = PeHeader(b) + 24 + 96 + 8 * 4;
    Set32(b, nDirectory, static_cast<std::uint32_t>(nAt));
    Set32(b, nDirectory + 4, static_cast<std::uint32_t>(b.size() - nAt));
}

// One change to a launcher that was packed correctly, with a part of what verify must say about
// it.
struct EditedLauncherCase {
    const char* pszName;
    void (*edit)(Bytes& launcher);
    const char* pszMustSay; // of "the Windows launcher"
};

void PrintTo(const EditedLauncherCase& c, std::ostream* os) {
    *os << c.pszName;
}

// The offsets count from the PE header: 4 is the machine, 22 and 23 the two bytes of the
// characteristics, 24 the start of the optional header, with the subsystem at 68 and SizeOfImage
// at 56 in it. The sizes in the messages come from this fixture: the launcher has 8704 bytes and a
// certificate with 0x100 bytes of content takes 264. Changing the sample tree, the icon or the
// stub's resources can shift 8704 and with it these texts.
const EditedLauncherCase kEditedLaunchers[] = {
    {"Amd64", [](Bytes& b) { Set16(b, PeHeader(b) + 4, 0x8664); },
     "is not a 32-bit Windows program (PE32 for i386): it is PE32 for machine 0x8664"},
    {"Pe32Plus", [](Bytes& b) { Set16(b, PeHeader(b) + 24, 0x020B); },
     "is not a 32-bit Windows program (PE32 for i386): it is PE32+"},
    {"Dll", [](Bytes& b) { b[PeHeader(b) + 23] |= 0x20; }, "is a DLL, not a program"},
    {"ConsoleProgram", [](Bytes& b) { Set16(b, PeHeader(b) + 24 + 68, 3); },
     "is not a Windows GUI program: its subsystem is 3, not 2"},
    {"NotExecutable", [](Bytes& b) { b[PeHeader(b) + 22] &= 0xFD; },
     "is not marked as an executable image"},
    {"BytesAppended", [](Bytes& b) { b.resize(b.size() + 7, 'x'); },
     "has 7 bytes after its last section (appended data or a symbol table) that are no "
     "certificate table"},
    {"SignedWithoutTheTable",
     [](Bytes& b) {
         // The size is kept so that the table can be cut off again while the directory still
         // points at it.
         const std::size_t nEnd = b.size();
         AppendCertificates(b, nEnd, {0x100});
         b.resize(nEnd);
     },
     "is not soundly signed: its certificate table (264 bytes at file offset 8704) runs past "
     "the end of the file (8704 bytes)"},
    {"SignedWithGarbage",
     [](Bytes& b) {
         // The table has the right place and size, but its entry header is then overwritten, so
         // the stored length 0x30303030 goes far beyond the 264 bytes.
         AppendCertificates(b, b.size(), {0x100});
         std::fill(b.end() - 264, b.end(), 0x30);
     },
     "is not soundly signed: its certificate table's entry at file offset 8704 is not a "
     "WIN_CERTIFICATE that fits in it"},
    {"DataAfterItsCertificateTable",
     [](Bytes& b) {
         // The directory is set before the file grows, so the 16 extra bytes lie outside the size
         // it gives.
         AppendCertificates(b, b.size(), {0x100});
         b.resize(b.size() + 16, 'x');
     },
     "has 16 bytes after its certificate table: data appended after signing"},
    {"CertificateTableAwayFromItsSections",
     [](Bytes& b) { AppendCertificates(b, b.size() + 8, {0x100}); },
     "is not soundly signed: its certificate table (264 bytes at file offset 8712) does not "
     "follow its last section, which ends at file offset 8704"},
    {"RepeatedResourceData", RepeatFirstData,
     "has resources whose data overlap: \"FILES\" 131 and \"FILES\" 132 share the bytes"},
    {"ImageTooLargeToUnpack", [](Bytes& b) { Set32(b, PeHeader(b) + 24 + 56, 0xF0000000u); },
     "bytes of address space at once to unpack its payload: its image of 4026531840 bytes"},
    {"NoDialog",
     [](Bytes& b) {
         // The root's entry for RT_DIALOG becomes type 6: the ids stay in ascending order.
         const std::size_t nRoot = ReadHeaders(b).sections.back().nRawOffset;
         // Has no end condition, because the packed launcher keeps the stub's dialog and the entry
         // is sure to be met. Named types have the top bit set in this field and cannot equal the
         // id.
         for (std::size_t nAt = nRoot + 16;; nAt += 8)
             if (Get32(b, nAt) == kRtDialog) {
                 // The next id in the root is 10 for RCDATA, so 6 collides with nothing and the
                 // missing dialog is the one thing to report.
                 Set32(b, nAt, kRtDialog + 1);
                 break;
             }
     },
     "has no dialog template 102 (RT_DIALOG)"},
};

// Reuses the inputs of WindowsLauncher, so the edit starts from a launcher packed in the same
// test.
class EditedWindowsLauncher : public WindowsLauncher,
                              public ::testing::WithParamInterface<EditedLauncherCase> {};

// verify judges a launcher as the packer judges a stub, and names what it finds.
TEST_P(EditedWindowsLauncher, IsNotSound) {
    ASSERT_EQ(Pack().nExit, 0);
    Bytes launcher = ReadBytes(m_dir / "setup.exe");
    GetParam().edit(launcher);
    WriteBytes(m_dir / "edited.exe", launcher);

    RunResult result = RunPack({"verify", m_dir / "edited.exe"});

    EXPECT_EQ(result.nExit, 1);
    // The position must be 0: the message has to open with the program, the file and the words
    // "the Windows launcher", with nothing printed before it.
    EXPECT_EQ(
        result.strErr.find("velmora-pack: '" + (m_dir / "edited.exe") + "': the Windows launcher "),
        0u)
        << result.strErr;
    EXPECT_NE(result.strErr.find(GetParam().pszMustSay), std::string::npos) << result.strErr;
    // No part of the report for a sound launcher may be printed before the fault is found.
    EXPECT_EQ(result.strOut, "");
}

INSTANTIATE_TEST_SUITE_P(WindowsLauncher, EditedWindowsLauncher,
                         ::testing::ValuesIn(kEditedLaunchers),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A vendor's signature after packing keeps the launcher sound, with one certificate or more.
TEST_F(WindowsLauncher, VerifyTakesAndNamesACertificateTable) {
    ASSERT_EQ(Pack().nExit, 0);
    const Bytes launcher = ReadBytes(m_dir / "setup.exe");
    // One content size that needs padding, 0x5A3, and then two entries of which the second needs
    // it. Counting two depends on stepping from one entry to the next by the padded length.
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{0x5A3}, std::vector<std::size_t>{0x100, 0x21}}) {
        // A fresh copy each round, so the second table does not follow the first.
        Bytes signedCopy = launcher;
        AppendCertificates(signedCopy, signedCopy.size(), sizes);
        WriteBytes(m_dir / "signed.exe", signedCopy);

        RunResult result = RunPack({"verify", m_dir / "signed.exe"});

        EXPECT_EQ(result.nExit, 0) << result.strErr;
        EXPECT_NE(result.strOut.find(
                      "sound Windows launcher (11 resources, signed: " +
                      std::string(sizes.size() == 1 ? "1 certificate)" : "2 certificates)")),
                  std::string::npos)
            << result.strOut;
    }
}

// Without --stub, an output named .exe takes the Windows stub installed beside the Linux one.
TEST_F(WindowsLauncher, AnOutputNamedExeTakesTheInstalledWindowsStub) {
    // The length 14 covers the NUL inside the text: 1 + 3 + 1 + 9 bytes.
    const Bytes linuxStub = ToBytes(std::string("\x7f"
                                                "ELF\0installed",
                                                14));
    WriteBytes(m_dir / "lib-stub", linuxStub);
    // The Windows stub is found by adding .exe to the path of the installed one, so the file must
    // have exactly this name.
    fs::copy_file(m_dir / "stub.exe", m_dir / "lib-stub.exe");
    std::vector<std::string> args = Args();
    // Removes --stub and its value, which leaves the choice of stub to the output's name.
    args.erase(args.begin() + 1, args.begin() + 3);
    std::vector<std::string> linuxArgs = args;
    linuxArgs.back() = m_dir / "setup";

    RunResult windows = RunPack(args, m_dir / "lib-stub");
    // Read at once, because setup.exe is deleted before the third run to show that this run writes
    // nothing.
    const Bytes windowsOut = ReadBytes(m_dir / "setup.exe");
    RunResult linuxLauncher = RunPack(linuxArgs, m_dir / "lib-stub");
    fs::remove(m_dir / "lib-stub.exe");
    fs::remove(m_dir / "setup.exe");
    RunResult missing = RunPack(args, m_dir / "lib-stub");

    EXPECT_EQ(windows.nExit, 0) << windows.strErr;
    EXPECT_EQ(FindResource(windowsOut, "FILES", "#131"), ReadBytes(m_dir / "a.bin"));
    EXPECT_EQ(linuxLauncher.nExit, 0) << linuxLauncher.strErr;
    const Bytes linuxOut = ReadBytes(m_dir / "setup");
    // The output without .exe begins with the Linux stub's bytes, although the Windows stub was
    // installed beside it during that run.
    EXPECT_EQ(Bytes(linuxOut.begin(), linuxOut.begin() + 14), linuxStub);
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_NE(missing.strErr.find("no Windows launcher stub (for an output named .exe) is "
                                  "installed at '" +
                                  (m_dir / "lib-stub.exe") + "'"),
              std::string::npos)
        << missing.strErr;
    EXPECT_FALSE(testsupport::Exists(m_dir / "setup.exe"));
}

} // namespace

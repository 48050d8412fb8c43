// launcher and verify check the payload against the menu the launcher writes: each file a link
// opens or starts must be there, and setup.exe must be a program the launcher's system starts.
// Each miss is a warning naming the file and the links; --strict makes it an error that writes
// nothing.
#include "pack_fixture.h"
#include "pe_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace packtest;
using testsupport::TempDir;

namespace {

// The first bytes of an ELF program: class (1: 32-bit, 2: 64-bit), little-endian, e_machine.
std::string ElfHeader(unsigned char nClass, std::uint16_t nMachine) {
    std::string s(64, '\0');
    // The literal is split because E is a hex digit: written in one piece, \x7fE would be read as
    // a single escape. The four characters replace four zeros, so the string keeps its 64 bytes
    // and the offsets below hold.
    s.replace(0, 4,
              "\x7f"
              "ELF");
    s[4] = static_cast<char>(nClass);
    s[5] = 1;
    s[6] = 1;
    s[16] = 2; // an executable
    // e_machine is stored low byte first, at offsets 18 and 19. For 183, which is 0xB7, that gives
    // B7 00.
    s[18] = static_cast<char>(nMachine & 0xFF);
    s[19] = static_cast<char>(nMachine >> 8);
    return s;
}

// Builds just enough for a file to be recognised as a Windows program: the MZ mark, the offset of
// the PE header at 0x3C, and the PE signature at that offset, 0x40. The other bytes stay zero.
std::string PeProgram() {
    std::string s(0x80, '\0');
    s.replace(0, 2, "MZ");
    s[0x3C] = 0x40;
    // The explicit length keeps the two NULs of the signature. Without it the string would end
    // after "PE", and replacing four bytes by two would shorten the file.
    s.replace(0x40, 4, std::string("PE\0\0", 4));
    return s;
}

const std::string kX8664 = ElfHeader(2, 62);

// Both install links start setup.exe, so each finding about that file ends in this same text.
const char kWarnInstallers[] =
    "the links 'Install Velmora Server' and 'Install Velmora Client' will show \"Cannot start\"";

// Writes the files (path with slashes -> content) as a payload tree.
void MakeTree(const std::string& root,
              const std::vector<std::pair<std::string, std::string>>& files) {
    // The root is made even when the list is empty, because the empty payload case still needs a
    // folder to pack.
    fs::create_directories(root);
    for (const auto& [strPath, strContent] : files) {
        fs::create_directories(fs::path(root + "/" + strPath).parent_path());
        testsupport::WriteFile(root + "/" + strPath, strContent);
    }
}

// A payload with all that the English menu opens. The caller chooses the content of setup.exe, so
// with a fitting installer the tree gives no finding, and a case changes one thing from there.
std::vector<std::pair<std::string, std::string>> EnglishTree(const std::string& strSetup) {
    return {{"setup.exe", strSetup},
            {"main.xnq", "[server]\n"},
            {"doc_en/Velmora - Product info.pdf", "%PDF"},
            {"doc_en/Velmora - Install guide.pdf", "%PDF"}};
}

// Splits stderr so that it can be compared as a whole list: an extra, missing or reordered message
// fails the test, and empty output gives an empty list.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The wording of a finding is the same as an error and as a warning; only the word after the
// program name differs. That lets one list of findings serve all four runs in ExpectFindings.
std::vector<std::string> Prefixed(const char* pszPrefix, const std::vector<std::string>& findings) {
    std::vector<std::string> lines;
    for (const std::string& s : findings)
        lines.push_back(std::string("velmora-pack: ") + pszPrefix + s);
    return lines;
}

class MenuCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::WriteFile(m_dir / "bg.jpg", "\xFF\xD8\xFF\xE0jpg");
        // 40 bytes for the bitmap header and 16 x 16 pixels of 4 bytes, 1064 in all, matching the
        // 16, 16 and 32 bits passed to MakeIco.
        Bytes dib(40 + 16 * 16 * 4, 0x11);
        WriteBytes(m_dir / "icon.ico", petest::MakeIco({{16, 16, 32, dib}}));
    }

    RunResult Pack(const std::string& strStub, const std::string& strTree, const char* pszLang,
                   const std::string& strOut, bool bStrict) {
        std::vector<std::string> args = {
            "launcher", "--stub",         strStub,  "--payload",        strTree, "--lang", pszLang,
            "--image",  m_dir / "bg.jpg", "--icon", m_dir / "icon.ico", "-o",    strOut};
        if (bStrict)
            args.push_back("--strict");
        return RunPack(args);
    }

    // launcher warns and writes, launcher --strict fails and writes nothing, verify of what was
    // written warns alike, verify --strict fails: each with exactly the findings.
    void ExpectFindings(const std::string& strStub, const std::string& strTree, const char* pszLang,
                        const std::vector<std::string>& findings, const std::string& strName) {
        SCOPED_TRACE(strName);
        // The counter gives each call its own output path. The check that --strict wrote nothing
        // depends on this, since a file left by an earlier call would look like output.
        const std::string strOut = m_dir / ("out-" + std::to_string(m_nOut++));
        // The strict run comes first, while the path is still unused, so that the file's existence
        // afterwards tells whether this run wrote it.
        const RunResult strict = Pack(strStub, strTree, pszLang, strOut, true);
        EXPECT_EQ(strict.nExit, findings.empty() ? 0 : 1);
        EXPECT_EQ(Lines(strict.strErr), Prefixed("error: ", findings));
        EXPECT_EQ(fs::exists(strOut), findings.empty()) << "--strict writes nothing on a finding";
        // With no findings the strict run has written the launcher. Removing it makes the
        // existence check below speak for the run without --strict; when there is no file, remove
        // does nothing.
        fs::remove(strOut);

        const RunResult packed = Pack(strStub, strTree, pszLang, strOut, false);
        EXPECT_EQ(packed.nExit, 0);
        EXPECT_EQ(Lines(packed.strErr), Prefixed("warning: ", findings));
        // ASSERT leaves this helper at once, so verify is not run on a file that does not exist.
        // The caller's loop still goes on to its next case.
        ASSERT_TRUE(fs::exists(strOut)) << "a vendor may mean it: the launcher is written";

        const RunResult verified = RunPack({"verify", strOut});
        EXPECT_EQ(verified.nExit, 0);
        EXPECT_EQ(Lines(verified.strErr), Prefixed("warning: ", findings));
        const RunResult verifiedStrictly = RunPack({"verify", "--strict", strOut});
        EXPECT_EQ(verifiedStrictly.nExit, findings.empty() ? 0 : 1);
        EXPECT_EQ(Lines(verifiedStrictly.strErr), Prefixed("error: ", findings));
    }

    TempDir m_dir;
    int m_nOut = 0;
};

TEST_F(MenuCheck, ALinuxLauncherNamesEachMissingOrUnfitFileAndTheLinksItBreaks) {
    const std::string strStub = m_dir / "stub";
    // The text after the header stands for the rest of the stub. The launcher's system and machine
    // are taken from the header, which is what setup.exe is then compared with.
    testsupport::WriteFile(strStub, kX8664 + "a Linux stub");
    struct Case {
        const char* pszName;
        std::vector<std::pair<std::string, std::string>> files;
        const char* pszLang;
        std::vector<std::string> findings;
    };
    // Takes the list by value, so erasing a file changes a copy and the base tree stays whole for
    // other cases.
    auto without = [](std::vector<std::pair<std::string, std::string>> files,
                      const std::string& strPath) {
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const auto& f) { return f.first == strPath; }),
                    files.end());
        return files;
    };
    // The Romanian guides lie in doc and the English ones in doc_en. An English tree packed with
    // --lang ro therefore lacks both guides even though it holds two PDF files.
    const std::vector<std::pair<std::string, std::string>> romanian = {
        {"setup.exe", "#!/bin/sh\n"},
        {"main.xnq", "[server]\n"},
        {"doc/Velmora - Prezentare.pdf", "%PDF"},
        {"doc/Velmora - Ghid de Instalare.pdf", "%PDF"}};
    // Findings are listed in the order the tool must print them: setup.exe, main.xnq, then the
    // guides. When both guides of a language are missing they share one message, while a single
    // missing guide is named by its path. Hence the empty payload gives three findings, not four.
    const Case cases[] = {
        {"an ELF installer for the stub's machine", EnglishTree(kX8664), "en", {}},
        {"a script installer", EnglishTree("#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"), "en", {}},
        {"the Romanian payload", romanian, "ro", {}},
        {"no setup.exe",
         without(EnglishTree(kX8664), "setup.exe"),
         "en",
         {std::string("setup.exe is not in the payload: ") + kWarnInstallers}},
        {"a Windows installer",
         EnglishTree(PeProgram()),
         "en",
         {std::string("setup.exe is a Windows program, which a Linux launcher cannot start: ") +
          kWarnInstallers}},
        {"an ELF installer for another machine",
         EnglishTree(ElfHeader(2, 183)),
         "en",
         {std::string("setup.exe is an ELF program for AArch64, 64-bit, not for the launcher's "
                      "x86-64, 64-bit: ") +
          kWarnInstallers}},
        {"a script without #!",
         EnglishTree("cd \"$(dirname \"$0\")\"\n"),
         "en",
         {std::string("setup.exe is neither an ELF program nor a script that starts with #!: ") +
          kWarnInstallers}},
        {"SETUP.EXE, which Linux does not take for setup.exe",
         {{"SETUP.EXE", kX8664},
          {"main.xnq", ""},
          {"doc_en/Velmora - Product info.pdf", ""},
          {"doc_en/Velmora - Install guide.pdf", ""}},
         "en",
         {std::string("setup.exe is not in the payload: ") + kWarnInstallers}},
        {"no main.xnq",
         without(EnglishTree(kX8664), "main.xnq"),
         "en",
         {"main.xnq is not in the payload: the links 'Install Velmora Server' and 'Install "
          "Velmora Client' start the installer with a script that is not there"}},
        {"--lang ro without doc\\",
         EnglishTree(kX8664),
         "ro",
         {"the Romanian guides are not in the payload: the links 'Prezentare Velmora' and 'Ghid "
          "de instalare' will do nothing"}},
        {"one English guide missing",
         without(EnglishTree(kX8664), "doc_en/Velmora - Install guide.pdf"),
         "en",
         {"doc_en\\Velmora - Install guide.pdf is not in the payload: the link 'Install Guide' "
          "will do nothing"}},
        {"an empty payload",
         {},
         "en",
         {std::string("setup.exe is not in the payload: ") + kWarnInstallers,
          "main.xnq is not in the payload: the links 'Install Velmora Server' and 'Install "
          "Velmora Client' start the installer with a script that is not there",
          "the English guides are not in the payload: the links 'Velmora Product Info' and "
          "'Install Guide' will do nothing"}},
    };
    int nTree = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh tree, since MakeTree adds files without clearing the folder and a
        // file from the case before would hide a miss.
        const std::string strTree = m_dir / ("tree-" + std::to_string(nTree++));
        MakeTree(strTree, c.files);
        ExpectFindings(strStub, strTree, c.pszLang, c.findings, c.pszName);
    }
}

TEST_F(MenuCheck, AWindowsLauncherWantsAWindowsInstallerAndIgnoresCase) {
    petest::StubShape shape;
    // The stub is a Windows program here, which switches the check to Windows rules: names match
    // whatever their case, and setup.exe must be a Windows program.
    shape.resources = petest::StubResources();
    const std::string strStub = m_dir / "stub.exe";
    WriteBytes(strStub, petest::MakeStub(shape));
    MakeTree(m_dir / "windows", {{"SETUP.EXE", PeProgram()},
                                 {"Main.xnq", ""},
                                 {"DOC_EN/velmora - product info.pdf", ""},
                                 {"DOC_EN/Velmora - INSTALL GUIDE.PDF", ""}});
    ExpectFindings(strStub, m_dir / "windows", "en", {}, "names differing in case only");
    // The names are spelled exactly as the menu has them, so the one finding can come only from
    // the content of setup.exe.
    MakeTree(m_dir / "linux", EnglishTree(kX8664));
    ExpectFindings(strStub, m_dir / "linux", "en",
                   {std::string("setup.exe is not a Windows program: ") + kWarnInstallers},
                   "an ELF installer");
}

} // namespace

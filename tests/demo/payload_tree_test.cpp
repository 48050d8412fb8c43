// The built demo payload: the shape the launcher's archive is known to have, the paths the
// launcher's links use, names the packing step accepts, and an installer script that lists
// exactly the program files the tree carries.
#include "testsupport.h"
#include "xnq_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Walks the built payload from disk afresh in each test that needs the tree, and sorts the entries
// into files, folders and everything else. The tests compare those sets with fixed counts and
// names, and with the file lists that the script parser returns. The setup program and the PDF
// documents are read directly, byte by byte at their ends and, for the documents, through pdfinfo
// as well. Paths are held relative to this root, so one string can be compared with the script's
// entries, the expected names and the walk.
const fs::path kPayload = VELMORA_DEMO_PAYLOAD_DIR;

struct Tree {
    std::set<std::string> files;   // relative, with '/'
    std::set<std::string> folders; // relative, with '/'
    std::set<std::string> others;  // links, devices: anything the packer refuses
    // Stays false when the root cannot be opened, which tells that case from a payload folder that
    // is merely empty.
    bool bWalked = false;
};

Tree WalkPayload() {
    Tree tree;
    std::error_code error;
    fs::recursive_directory_iterator it(kPayload, error);
    if (error)
        return tree;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            return tree;
        std::string strRel = fs::relative(it->path(), kPayload, error).generic_string();
        // Asks about the entry itself and does not follow links. A link to a regular file thus
        // lands in others instead of passing as a file.
        fs::file_status status = it->symlink_status(error);
        if (fs::is_symlink(status))
            tree.others.insert(strRel);
        else if (fs::is_directory(status))
            tree.folders.insert(strRel);
        else if (fs::is_regular_file(status))
            tree.files.insert(strRel);
        else
            tree.others.insert(strRel);
    }
    tree.bWalked = true;
    return tree;
}

using testsupport::ReadFile;

// Counts components as separators plus one: "client" gives 1 and "client/lang" gives 2.
std::size_t Depth(const std::string& strRel) {
    std::size_t n = 1;
    for (char c : strRel)
        n += c == '/';
    return n;
}

// The counts are exact, so adding or removing a payload file means changing them here. The sets
// are printed on failure to show which entry is the odd one.
TEST(DemoPayload, HasTheShapeOfTheShippedArchive) {
    Tree tree = WalkPayload();
    ASSERT_TRUE(tree.bWalked) << kPayload;
    EXPECT_EQ(tree.files.size(), 27u) << ::testing::PrintToString(tree.files);
    EXPECT_EQ(tree.folders.size(), 5u) << ::testing::PrintToString(tree.folders);
    EXPECT_TRUE(tree.others.empty()) << ::testing::PrintToString(tree.others);
    for (const std::string& strFolder : tree.folders)
        EXPECT_LE(Depth(strFolder), 2u) << strFolder;
}

TEST(DemoPayload, CarriesWhatTheLaunchersLinksUse) {
    Tree tree = WalkPayload();
    for (const char* psz : {"setup.exe", "main.xnq", "doc_en/Velmora - Product info.pdf",
                            "doc_en/Velmora - Install guide.pdf"})
        EXPECT_EQ(tree.files.count(psz), 1u) << psz;
    // The demo speaks English: the Romanian documents are not carried, as shipped.
    EXPECT_EQ(tree.folders.count("doc"), 0u);
}

// Checks the last component of each path, since the folders are in the set under their own names.
// Spaces pass, as the document names need them; control bytes, bytes from 0x7F up and backslashes
// do not.
TEST(DemoPayload, NamesArePlainAsciiPathComponents) {
    Tree tree = WalkPayload();
    std::set<std::string> all = tree.files;
    all.insert(tree.folders.begin(), tree.folders.end());
    for (const std::string& strRel : all) {
        std::string strName = fs::path(strRel).filename().string();
        EXPECT_FALSE(strName.empty() || strName == "." || strName == "..") << strRel;
        for (char c : strName) {
            unsigned char u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u < 0x7F && c != '\\') << strRel;
        }
    }
}

TEST(DemoPayload, SetupIsAnExecutableProgram) {
    fs::path setup = kPayload / "setup.exe";
    // The literal is split because a hex escape takes in every hex digit after it: in one piece,
    // the E of ELF would become part of the escape.
    EXPECT_EQ(ReadFile(setup).substr(0, 4), std::string("\x7f"
                                                        "ELF"));
    struct stat st;
    // Has to stop the test on failure, because st holds nothing usable then.
    ASSERT_EQ(stat(setup.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

// Comparing whole sets catches both directions: a listed file that is not in the tree, and a file
// in the tree that no component lists. The order of the script's entries does not matter.
TEST(DemoPayload, ScriptListsExactlyTheProgramFiles) {
    vsetup::XnqScript script;
    std::string strError;
    ASSERT_TRUE(vsetup::LoadXnqScript((kPayload / "main.xnq").string(), script, strError))
        << strError;
    EXPECT_EQ(script.strProduct, "Velmora");
    Tree tree = WalkPayload();
    std::set<std::string> listed;
    for (const std::string& strFile : script.server.files) {
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(strFile.rfind("server/", 0), 0u) << strFile;
        listed.insert(strFile);
    }
    for (const std::string& strFile : script.client.files) {
        EXPECT_EQ(strFile.rfind("client/", 0), 0u) << strFile;
        listed.insert(strFile);
    }
    std::set<std::string> programFiles;
    for (const std::string& strFile : tree.files) {
        if (strFile.rfind("server/", 0) == 0 || strFile.rfind("client/", 0) == 0)
            programFiles.insert(strFile);
    }
    EXPECT_EQ(listed, programFiles);
}

// What pdfinfo says for one key, or "" when it says nothing.
std::string PdfInfoValue(const fs::path& pdf, const std::string& strKey) {
    // The quotes keep the spaces in the document names inside one shell argument. Folding stderr
    // into the output lets the same key search find error lines.
    std::string strCommand = std::string(VELMORA_PDFINFO) + " '" + pdf.string() + "' 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return "";
    std::string strOut;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pPipe))
        strOut += buffer;
    pclose(pPipe);
    std::size_t nKey = strOut.find(strKey + ":");
    if (nKey == std::string::npos)
        return "";
    // Skips the padding after the colon, so "Pages:          2" yields "2".
    std::size_t nValue = strOut.find_first_not_of(' ', nKey + strKey.size() + 1);
    return strOut.substr(nValue, strOut.find('\n', nValue) - nValue);
}

TEST(DemoPayload, DocumentsAreWholePdfFiles) {
    const std::pair<const char*, const char*> documents[] = {
        {"doc_en/Velmora - Product info.pdf", "Velmora - Product info"},
        {"doc_en/Velmora - Install guide.pdf", "Velmora - Install guide"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.first);
        std::string strPdf = ReadFile(kPayload / document.first);
        EXPECT_EQ(strPdf.substr(0, 9), "%PDF-1.4\n");
        // Must come before the next check: with fewer than 6 bytes, size() - 6 would wrap round
        // and substr would throw.
        ASSERT_GE(strPdf.size(), 6u);
        EXPECT_EQ(strPdf.substr(strPdf.size() - 6), "%%EOF\n");
        if (std::string(VELMORA_PDFINFO).empty())
            continue; // poppler-utils not installed: the byte checks above must do
        EXPECT_EQ(PdfInfoValue(kPayload / document.first, "Title"), document.second);
        // atoi turns an empty value into 0, so a missing page count fails here too.
        EXPECT_GE(std::atoi(PdfInfoValue(kPayload / document.first, "Pages").c_str()), 2);
        EXPECT_EQ(PdfInfoValue(kPayload / document.first, "Syntax Error"), "");
    }
}

} // namespace

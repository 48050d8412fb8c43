// What the installer's window says: the mode, host and port, the language (Romanian unless
// the command line names another), and each file of the chosen component with its size.
#include "setup_view.h"

#include <gtest/gtest.h>

namespace vsetup {
namespace {

// Builds views from hand-made scripts, requests and file entries, and checks the finished text
// that a window would show. The script made here carries both components, so the mode of the
// request decides which target a view must name. Rows are looked up by their visible label, so
// each lookup also checks the language of the labels. The error cases use a null script with a
// reason, or a view built from a message alone.
XnqScript MakeScript() {
    XnqScript script;
    script.strProduct = "Velmora";
    script.strVersion = "3.2.0";
    script.server.bPresent = true;
    script.server.strTarget = "/opt/velmora/server";
    script.server.files = {"server/velmora-server"};
    script.client.bPresent = true;
    script.client.strTarget = "/opt/velmora/client";
    script.client.files = {"client/velmora-client", "client/lang/ro.lng"};
    return script;
}

// Host and port are set for a client only. "ro" with bGiven false stands for a command line
// without lang=.
SetupRequest MakeRequest(SetupMode mode, const std::string& strLanguage, bool bGiven) {
    SetupRequest request;
    request.strScript = "main.xnq";
    request.mode = mode;
    if (mode == SetupMode::Client) {
        request.strHost = "localhost";
        request.nPort = 2200;
    }
    request.strLanguage = strLanguage;
    request.bLanguageGiven = bGiven;
    return request;
}

std::string ValueOf(const SetupView& view, const std::string& strLabel) {
    for (const ViewRow& row : view.rows) {
        if (row.strLabel == strLabel)
            return row.strValue;
    }
    // Returns a marker with the label in it, so a failed comparison names the absent row instead
    // of showing an empty value.
    return "<no row " + strLabel + ">";
}

TEST(SetupView, ShowsAClientRequestInEnglish) {
    XnqScript script = MakeScript();
    // The second entry is marked absent, so its size of 0 must appear as "missing" and not as "0
    // bytes".
    std::vector<FileEntry> files = {{"client/velmora-client", true, 264},
                                    {"client/lang/ro.lng", false, 0}};
    SetupView view = BuildRequestView(MakeRequest(SetupMode::Client, "en", true), "/tmp/unpack",
                                      &script, "", files);
    EXPECT_EQ(view.strHeading, "Velmora 3.2.0");
    EXPECT_EQ(view.strSubheading, "Client installation");
    EXPECT_EQ(ValueOf(view, "Mode"), "Client, connecting to localhost, port 2200");
    EXPECT_EQ(ValueOf(view, "Language"), "English (lang=en)");
    EXPECT_EQ(ValueOf(view, "Install to"), "/opt/velmora/client");
    EXPECT_EQ(ValueOf(view, "Working folder"), "/tmp/unpack");
    // The count includes the missing file.
    EXPECT_EQ(view.strFilesHeading, "Files to install (2)");
    ASSERT_EQ(view.files.size(), 2u);
    EXPECT_EQ(view.files[0].strSize, "264 bytes");
    EXPECT_FALSE(view.files[0].bMissing);
    EXPECT_EQ(view.files[1].strSize, "missing");
    EXPECT_TRUE(view.files[1].bMissing);
    EXPECT_TRUE(view.strError.empty());
}

TEST(SetupView, SpeaksRomanianWhenNoLanguageIsGiven) {
    XnqScript script = MakeScript();
    SetupView view = BuildRequestView(MakeRequest(SetupMode::Server, "ro", false), "/tmp/u",
                                      &script, "", {{"server/velmora-server", true, 2048}});
    EXPECT_EQ(view.strSubheading, "Instalare server");
    EXPECT_EQ(ValueOf(view, "Mod"), "Server");
    // The word in brackets tells a default from a choice: a language named on the command line
    // shows its lang= argument there instead.
    EXPECT_EQ(ValueOf(view, "Limba"), "română (implicit)");
    EXPECT_EQ(ValueOf(view, "Destinație"), "/opt/velmora/server");
    EXPECT_EQ(view.files[0].strSize, "2.0 KB");
}

TEST(SetupView, NamesALanguageItHasNoWordsFor) {
    XnqScript script = MakeScript();
    SetupView view =
        BuildRequestView(MakeRequest(SetupMode::Server, "hu", true), "/", &script, "", {});
    // For a language without its own texts the labels fall back to English, which finding the
    // "Language" row proves, and the bare code takes the place of the name.
    EXPECT_EQ(ValueOf(view, "Language"), "hu (lang=hu)");
}

// A null script goes with the reason it could not be loaded. The rows that depend only on the
// request, such as the mode, must still appear.
TEST(SetupView, ShowsWhyTheScriptCannotBeUsed) {
    SetupView view = BuildRequestView(MakeRequest(SetupMode::Client, "en", true), "/tmp/u", nullptr,
                                      "main.xnq, line 3: unknown part [tools]", {});
    EXPECT_NE(view.strError.find("main.xnq, line 3: unknown part [tools]"), std::string::npos);
    EXPECT_EQ(ValueOf(view, "Mode"), "Client, connecting to localhost, port 2200");
    EXPECT_TRUE(view.files.empty());
}

TEST(SetupView, ShowsABadCommandLineWithTheUsage) {
    SetupView view = BuildArgumentErrorView("unknown mode '-x'");
    EXPECT_NE(view.strError.find("unknown mode '-x'"), std::string::npos);
    EXPECT_NE(view.strError.find(kUsage), std::string::npos);
}

// The values sit at the unit limits: 1023 stays in bytes and 1024 becomes 1.0 KB. The unit is
// chosen before rounding, so 1048575 / 1024 = 1023.999 shows as 1024.0 KB and not as 1.0 MB.
// 7371828 / 1048576 is about 7.03, shown as 7.0.
TEST(SetupView, FormatsSizes) {
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"}, {1024, "1.0 KB"},    {98304, "96.0 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},  {7371828, "7.0 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.first, "bytes"), c.second) << c.first;
}

} // namespace
} // namespace vsetup

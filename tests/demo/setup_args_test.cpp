// The sample installer's command line: what the launcher passes is read right, anything else
// is refused with a reason and leaves the request untouched.
#include "setup_args.h"

#include <gtest/gtest.h>

namespace vsetup {
namespace {

// Runs tables of argument vectors through ParseSetupArgs, and strings through ParseHoldSeconds,
// checking the values on success and the message on refusal. A good row spells out the fields
// expected in the request, while a bad row holds only a fragment of the reason. Each case gets its
// own output and error string, so no result leaks into the next one. Outputs are preloaded with a
// marker value where a refusal must leave them alone. The argument vectors start with the script,
// without the program's name.
struct GoodCase {
    std::vector<std::string> args;
    SetupMode mode;
    std::string strHost;
    unsigned nPort;
    std::string strLanguage;
    bool bLanguageGiven;
};

// Server rows expect an empty host and port 0. Without lang= the language is "ro" and
// bLanguageGiven is false, which keeps the default apart from an explicit lang=ro. Ports 1 and
// 65535 are the two ends of the accepted range.
TEST(SetupArgs, ReadsTheCommandLinesTheLauncherPasses) {
    const GoodCase cases[] = {
        {{"main.xnq", "-server", "lang=en"}, SetupMode::Server, "", 0, "en", true},
        {{"main.xnq", "-server"}, SetupMode::Server, "", 0, "ro", false},
        {{"main.xnq", "-client", "localhost", "2200", "lang=en"},
         SetupMode::Client,
         "localhost",
         2200,
         "en",
         true},
        {{"main.xnq", "-client", "localhost", "2200"},
         SetupMode::Client,
         "localhost",
         2200,
         "ro",
         false},
        {{"main.xnq", "-client", "10.0.0.7", "65535", "lang=de"},
         SetupMode::Client,
         "10.0.0.7",
         65535,
         "de",
         true},
        {{"main.xnq", "-client", "srv-01.velmora.example", "1"},
         SetupMode::Client,
         "srv-01.velmora.example",
         1,
         "ro",
         false},
    };
    for (const GoodCase& c : cases) {
        // The checks below are shared by all rows, so the trace is what names the failing command
        // line.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        SetupRequest request;
        std::string strError;
        // A refused row ends the test, since comparing the fields of an unfilled request would
        // only add noise.
        ASSERT_TRUE(ParseSetupArgs(c.args, request, strError)) << strError;
        EXPECT_EQ(request.strScript, "main.xnq");
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(request.strHost, c.strHost);
        EXPECT_EQ(request.nPort, c.nPort);
        EXPECT_EQ(request.strLanguage, c.strLanguage);
        EXPECT_EQ(request.bLanguageGiven, c.bLanguageGiven);
    }
}

struct BadCase {
    std::vector<std::string> args;
    std::string strReason; // a part of the message
};

// The rows follow the order of the command line: script, mode, host and port, then the language. A
// lang= word does not count as a port, modes are case-sensitive, and "-server lang=en" as a single
// argument is not split. The port rows cover both sides of 1 to 65535, a sign, a trailing letter
// and a number too large for 32 bits.
TEST(SetupArgs, RefusesBadCommandLinesWithAReason) {
    const BadCase cases[] = {
        {{}, "no installer script"},
        {{"-server"}, "must name the installer script"},
        {{"lang=en", "-server"}, "must name the installer script"},
        {{"main.xnq"}, "no mode"},
        {{"main.xnq", "lang=en"}, "unknown mode 'lang=en'"},
        {{"main.xnq", "-Server"}, "unknown mode '-Server'"},
        {{"main.xnq", "/server"}, "unknown mode '/server'"},
        {{"main.xnq", "-client"}, "wants a host and a port"},
        {{"main.xnq", "-client", "localhost"}, "wants a host and a port"},
        {{"main.xnq", "-client", "localhost", "lang=en"}, "wants a host and a port"},
        {{"main.xnq", "-client", "-x", "2200"}, "bad server host '-x'"},
        {{"main.xnq", "-client", "local host", "2200"}, "bad server host"},
        {{"main.xnq", "-client", "localhost", "0"}, "bad server port '0'"},
        {{"main.xnq", "-client", "localhost", "65536"}, "bad server port"},
        {{"main.xnq", "-client", "localhost", "+22"}, "bad server port"},
        {{"main.xnq", "-client", "localhost", "22a"}, "bad server port"},
        {{"main.xnq", "-client", "localhost", "99999999999"}, "bad server port"},
        {{"main.xnq", "-server", "lang="}, "bad language"},
        {{"main.xnq", "-server", "lang=EN"}, "bad language"},
        {{"main.xnq", "-server", "lang=english"}, "bad language"},
        {{"main.xnq", "-server", "lang=e"}, "bad language"},
        {{"main.xnq", "-server", "lang=en", "lang=ro"}, "given twice"},
        {{"main.xnq", "-server", "extra"}, "unexpected argument 'extra'"},
        {{"main.xnq", "-server", "-client", "localhost", "2200"}, "unexpected argument '-client'"},
        {{"main.xnq", "-server lang=en"}, "unknown mode"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        SetupRequest request;
        // The script comes first on the command line, so a parser that stored fields as it went
        // would already have overwritten this when a later argument is refused.
        request.strScript = "untouched";
        std::string strError;
        EXPECT_FALSE(ParseSetupArgs(c.args, request, strError));
        EXPECT_NE(strError.find(c.strReason), std::string::npos) << strError;
        EXPECT_EQ(request.strScript, "untouched");
    }
}

TEST(SetupArgs, ReadsTheHoldTime) {
    const std::pair<const char*, unsigned> good[] = {{"0", 0}, {"1", 1}, {"3600", 3600}};
    for (const auto& c : good) {
        // Differs from each expected value, so a call that succeeds without storing its result is
        // noticed.
        unsigned n = 99;
        std::string strError;
        EXPECT_TRUE(ParseHoldSeconds(c.first, n, strError)) << c.first;
        EXPECT_EQ(n, c.second);
    }
    // Covers both sides of the range 0 to 3600, and text that is not purely digits: a fraction, a
    // leading blank, a unit.
    for (const char* psz : {"", "-1", "3601", "1.5", " 2", "2s", "abc"}) {
        unsigned n = 99;
        std::string strError;
        EXPECT_FALSE(ParseHoldSeconds(psz, n, strError)) << psz;
        EXPECT_EQ(n, 99u);
        // The message has to name the environment variable, because the bad value did not come
        // from the command line.
        EXPECT_NE(strError.find("VELMORA_SETUP_HOLD"), std::string::npos);
    }
}

} // namespace
} // namespace vsetup

// What the sample installer was asked to do, read from its command line.
#pragma once

#include <string>
#include <vector>

namespace vsetup {

enum class SetupMode { Server, Client };

struct SetupRequest {
    std::string strScript; // the installer script, as named: "main.xnq"
    SetupMode mode = SetupMode::Server;
    std::string strHost;     // client mode only
    unsigned nPort = 0;      // client mode only
    std::string strLanguage; // "ro" unless the command line says otherwise
    bool bLanguageGiven = false;
};

// The language when the command line names none: the launcher passes "lang=en" for English
// and nothing for Romanian.
extern const char* const kDefaultLanguage;

// The usage line shown with every argument error.
extern const char* const kUsage;

// Reads "SCRIPT -server [lang=CODE]" or "SCRIPT -client HOST PORT [lang=CODE]" from args (the
// arguments after the program name). False with a reason for anything else.
bool ParseSetupArgs(const std::vector<std::string>& args, SetupRequest& request,
                    std::string& strError);

// Reads the hold time of VELMORA_SETUP_HOLD: whole seconds from 0 to kMaxHoldSeconds.
extern const unsigned kMaxHoldSeconds;
bool ParseHoldSeconds(const std::string& strValue, unsigned& nSeconds, std::string& strError);

} // namespace vsetup

/*
 * Turns the installer's arguments into a SetupRequest, and the text of the hold time into a
 * number. ParseSetupArgs walks the arguments from left to right: script, mode with its values,
 * then the language. A failed check goes through Fail, which stores the reason and yields false,
 * so that the caller can give up in a single return. The port and the hold time share ParseNumber
 * and differ in their ranges.
 */
#include "setup_args.h"

namespace vsetup {

const char* const kDefaultLanguage = "ro";
const char* const kUsage = "usage: setup.exe SCRIPT -server [lang=CODE]\n"
                           "       setup.exe SCRIPT -client HOST PORT [lang=CODE]";
const unsigned kMaxHoldSeconds = 3600;

namespace {

const char kLangPrefix[] = "lang=";

bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The colon and the brackets admit IPv6 literals such as "[::1]". Characters are checked one by
// one, not their arrangement.
bool IsHostChar(char c) {
    return IsLower(c) || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' || c == '-' || c == '_' ||
           c == ':' || c == '[' || c == ']';
}

// compare clamps its length to the string's end, so an argument shorter than the prefix, such as
// "la", simply compares unequal.
bool StartsWith(const std::string& str, const char* pszPrefix) {
    return str.compare(0, std::char_traits<char>::length(pszPrefix), pszPrefix) == 0;
}

// Decimal digits only, no sign, no spaces; false when out of [nMin, nMax].
bool ParseNumber(const std::string& str, unsigned nMin, unsigned nMax, unsigned& nValue) {
    // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so the loop below
    // cannot overflow. Leading zeros count towards the nine.
    if (str.empty() || str.size() > 9)
        return false;
    unsigned long n = 0;
    for (char c : str) {
        if (!IsDigit(c))
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < nMin || n > nMax)
        return false;
    // Written on success alone; after a refusal the caller's value is unchanged.
    nValue = static_cast<unsigned>(n);
    return true;
}

bool IsValidHost(const std::string& str) {
    // A leading dash is refused so that an option is not taken for the host.
    if (str.empty() || str.size() > 253 || str[0] == '-')
        return false;
    for (char c : str) {
        if (!IsHostChar(c))
            return false;
    }
    return true;
}

bool IsValidLanguage(const std::string& str) {
    if (str.size() < 2 || str.size() > 3)
        return false;
    for (char c : str) {
        if (!IsLower(c))
            return false;
    }
    return true;
}

bool Fail(std::string& strError, const std::string& strReason) {
    strError = strReason;
    return false;
}

// Takes "lang=CODE" at args[i] when it is one; false with a reason when it is a bad one.
bool ReadLanguage(const std::string& strArg, SetupRequest& request, std::string& strError) {
    // A second language is an error even when it repeats the same code.
    if (request.bLanguageGiven)
        return Fail(strError, "the language is given twice ('" + strArg + "')");
    // sizeof counts the terminating null, hence the minus 1: 5 characters are cut, and "lang=en"
    // leaves "en".
    std::string strCode = strArg.substr(sizeof kLangPrefix - 1);
    if (!IsValidLanguage(strCode))
        return Fail(strError, "bad language '" + strArg +
                                  "': want lang= and a code of two or three lowercase letters, "
                                  "such as lang=en");
    request.strLanguage = strCode;
    request.bLanguageGiven = true;
    return true;
}

} // namespace

bool ParseSetupArgs(const std::vector<std::string>& args, SetupRequest& request,
                    std::string& strError) {
    // Filled in place of request, which is assigned at the very end, so a failed parse leaves the
    // caller's request untouched.
    SetupRequest parsed;
    parsed.strLanguage = kDefaultLanguage;
    if (args.empty())
        return Fail(strError, "no installer script named");
    const std::string& strScript = args[0];
    if (strScript.empty() || strScript[0] == '-' || StartsWith(strScript, kLangPrefix))
        return Fail(strError,
                    "the first argument must name the installer script, not '" + strScript + "'");
    parsed.strScript = strScript;

    std::size_t i = 1;
    if (i == args.size())
        return Fail(strError, "no mode given: want -server or -client HOST PORT");
    if (args[i] == "-server") {
        parsed.mode = SetupMode::Server;
        ++i;
    } else if (args[i] == "-client") {
        parsed.mode = SetupMode::Client;
        // With i at 1, args needs at least 4 entries. A lang= argument in either place means that
        // a value was left out: "main.xnq -client db1 lang=en" is reported as a missing port, not
        // as a bad one.
        bool bHasBoth = i + 2 < args.size() && !StartsWith(args[i + 1], kLangPrefix) &&
                        !StartsWith(args[i + 2], kLangPrefix);
        if (!bHasBoth)
            return Fail(strError, "-client wants a host and a port: -client HOST PORT");
        if (!IsValidHost(args[i + 1]))
            return Fail(strError, "bad server host '" + args[i + 1] + "'");
        if (!ParseNumber(args[i + 2], 1, 65535, parsed.nPort))
            return Fail(strError, "bad server port '" + args[i + 2] + "': want 1 to 65535");
        parsed.strHost = args[i + 1];
        i += 3;
    } else {
        return Fail(strError, "unknown mode '" + args[i] + "': want -server or -client HOST PORT");
    }

    for (; i < args.size(); ++i) {
        if (!StartsWith(args[i], kLangPrefix))
            return Fail(strError, "unexpected argument '" + args[i] + "'");
        if (!ReadLanguage(args[i], parsed, strError))
            return false;
    }
    request = parsed;
    return true;
}

bool ParseHoldSeconds(const std::string& strValue, unsigned& nSeconds, std::string& strError) {
    if (!ParseNumber(strValue, 0, kMaxHoldSeconds, nSeconds))
        return Fail(strError, "VELMORA_SETUP_HOLD='" + strValue +
                                  "': want whole seconds from 0 to " +
                                  std::to_string(kMaxHoldSeconds));
    return true;
}

} // namespace vsetup

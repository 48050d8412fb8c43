/*
 * Turns a parsed request, the loaded script and the list of files found into a SetupView, a plain
 * description of the window's texts. BuildRequestView picks one language table through TextsFor
 * and draws its labels from it, while the Describe functions and FormatSize compose the values.
 * BuildArgumentErrorView covers the case in which there is no valid request to describe. Nothing
 * here opens a window or touches the disk; the results are returned by value.
 */
#include "setup_view.h"

#include <cstdio>

namespace vsetup {
namespace {

// The window's words in one language. Romanian is the installer's own default; English for
// "en" and for any code it has no words of.
struct SetupTexts {
    const char* pszWindowTitle;
    const char* pszServerInstall;
    const char* pszClientInstall;
    const char* pszMode;
    const char* pszLanguage;
    const char* pszTarget;
    const char* pszCwd;
    const char* pszScript;
    const char* pszServer;
    const char* pszClientOf;   // followed by the host
    const char* pszClientPort; // followed by the port
    const char* pszEnglish;
    const char* pszRomanian;
    const char* pszDefault;
    const char* pszFiles; // followed by the count in brackets
    const char* pszFileColumn;
    const char* pszSizeColumn;
    const char* pszMissing;
    const char* pszBytes;
    const char* pszScriptError;
    const char* pszNote;
    const char* pszClose;
};

// The initializers are matched to the fields by position. All fields have the same type, so two
// swapped lines would still compile and show the wrong words.
const SetupTexts kEnglish = {
    "Velmora Setup",
    "Server installation",
    "Client installation",
    "Mode",
    "Language",
    "Install to",
    "Working folder",
    "Script",
    "Server",
    "Client, connecting to ",
    ", port ",
    "English",
    "Romanian",
    "default",
    "Files to install",
    "File",
    "Size",
    "missing",
    "bytes",
    "The installer script cannot be used: ",
    "This is the sample installer of the Velmora demo: it shows what it would install and "
    "installs nothing.",
    "_Close",
};

// Same order as kEnglish. The phrases around host and port carry their own spaces and comma, since
// DescribeMode adds none.
const SetupTexts kRomanian = {
    "Instalare Velmora",
    "Instalare server",
    "Instalare client",
    "Mod",
    "Limba",
    "Destinație",
    "Dosar de lucru",
    "Script",
    "Server",
    "Client, conectat la ",
    ", portul ",
    "engleză",
    "română",
    "implicit",
    "Fișiere de instalat",
    "Fișier",
    "Mărime",
    "lipsă",
    "octeți",
    "Scriptul de instalare nu poate fi folosit: ",
    "Acesta este programul de instalare demonstrativ Velmora: arată ce ar instala și nu "
    "instalează nimic.",
    "Î_nchide",
};

const SetupTexts& TextsFor(const std::string& strLanguage) {
    return strLanguage == "ro" ? kRomanian : kEnglish;
}

// In English, client mode with host db1 and port 5000 gives "Client, connecting to db1, port
// 5000".
std::string DescribeMode(const SetupRequest& request, const SetupTexts& texts) {
    if (request.mode == SetupMode::Server)
        return texts.pszServer;
    return std::string(texts.pszClientOf) + request.strHost + texts.pszClientPort +
           std::to_string(request.nPort);
}

// A code without a name here stands for itself: lang=fr gives "fr (lang=fr)".
std::string DescribeLanguage(const SetupRequest& request, const SetupTexts& texts) {
    std::string strName = request.strLanguage;
    if (request.strLanguage == "en")
        strName = texts.pszEnglish;
    else if (request.strLanguage == "ro")
        strName = texts.pszRomanian;
    // Whether the language was named decides, not which one it is: Romanian by default reads
    // "română (implicit)", but with lang=ro on the command line "română (lang=ro)".
    if (request.bLanguageGiven)
        return strName + " (lang=" + request.strLanguage + ")";
    return strName + " (" + texts.pszDefault + ")";
}

} // namespace

// Units step by 1024: 1023 stays in bytes, 1536 becomes "1.5 KB". MB is the largest unit, so 5 GB
// reads "5120.0 MB".
std::string FormatSize(unsigned long long nBytes, const char* pszBytes) {
    if (nBytes < 1024)
        return std::to_string(nBytes) + " " + pszBytes;
    char sz[32];
    const double dKb = static_cast<double>(nBytes) / 1024.0;
    // The unit is chosen before rounding, so 1048575 bytes come out as "1024.0 KB".
    if (dKb < 1024.0)
        std::snprintf(sz, sizeof sz, "%.1f KB", dKb);
    else
        std::snprintf(sz, sizeof sz, "%.1f MB", dKb / 1024.0);
    return sz;
}

// The reference points into script and lives no longer than it does. The caller that looks up the
// files uses this same choice, which keeps the file list and the target folder on one component.
const XnqComponent& ChosenComponent(const SetupRequest& request, const XnqScript& script) {
    return request.mode == SetupMode::Server ? script.server : script.client;
}

// A null pScript means that the script could not be loaded: the heading falls back to a fixed
// name, the target row is left out and strScriptError is shown. With a script, strScriptError is
// ignored.
SetupView BuildRequestView(const SetupRequest& request, const std::string& strCwd,
                           const XnqScript* pScript, const std::string& strScriptError,
                           const std::vector<FileEntry>& files) {
    const SetupTexts& texts = TextsFor(request.strLanguage);
    SetupView view;
    view.strWindowTitle = texts.pszWindowTitle;
    view.strHeading = pScript ? pScript->strProduct + " " + pScript->strVersion : "Velmora";
    view.strSubheading =
        request.mode == SetupMode::Server ? texts.pszServerInstall : texts.pszClientInstall;
    view.rows.push_back({texts.pszMode, DescribeMode(request, texts)});
    view.rows.push_back({texts.pszLanguage, DescribeLanguage(request, texts)});
    if (pScript)
        view.rows.push_back({texts.pszTarget, ChosenComponent(request, *pScript).strTarget});
    view.rows.push_back({texts.pszCwd, strCwd});
    view.rows.push_back({texts.pszScript, request.strScript});
    // Missing files are counted too, so the number matches the rows listed below.
    view.strFilesHeading = std::string(texts.pszFiles) + " (" + std::to_string(files.size()) + ")";
    view.strFileColumn = texts.pszFileColumn;
    view.strSizeColumn = texts.pszSizeColumn;
    for (const FileEntry& entry : files) {
        ViewFile file;
        file.strPath = entry.strPath;
        file.bMissing = !entry.bExists;
        // nSize is read for existing files alone; for the others the word for "missing" takes the
        // size's place.
        file.strSize = entry.bExists ? FormatSize(entry.nSize, texts.pszBytes) : texts.pszMissing;
        view.files.push_back(file);
    }
    if (!pScript)
        view.strError = texts.pszScriptError + strScriptError;
    view.strNote = texts.pszNote;
    view.strClose = texts.pszClose;
    return view;
}

// No request was parsed, so no language is known and the texts are English. Rows and files stay
// empty, and the usage follows the reason after a blank line.
SetupView BuildArgumentErrorView(const std::string& strError) {
    SetupView view;
    view.strWindowTitle = kEnglish.pszWindowTitle;
    view.strHeading = "Velmora";
    view.strSubheading = "Setup cannot start";
    view.strError = "Bad command line: " + strError + "\n\n" + kUsage;
    view.strNote = "Start the installer from the Velmora setup launcher's menu.";
    view.strClose = kEnglish.pszClose;
    return view;
}

} // namespace vsetup

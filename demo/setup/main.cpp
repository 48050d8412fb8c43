// setup.exe of the demo payload: the stand-in for the product's installer.
//
// It makes what it was started with observable and shows what it would install:
//   VELMORA_SETUP_RECORD=FILE   append a record of argv and the working directory to FILE
//   VELMORA_SETUP_RECORD_ONLY=1 then check the arguments and exit, with no window
//   VELMORA_SETUP_HOLD=SECONDS  keep the script file open and stay for that long first
// Exit status: 0 done, 1 no display, 2 bad command line or hold time, 3 unusable script,
// 4 the record could not be written.

#include "setup_args.h"
#include "setup_record.h"
#include "setup_view.h"
#include "setup_window.h"
#include "xnq_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kExitOk = 0;
const int kExitNoDisplay = 1;
const int kExitBadArguments = 2;
const int kExitBadScript = 3;
const int kExitNoRecord = 4;

std::string GetWorkingDirectory() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool IsEnvSet(const char* pszName, const char* pszValue) {
    const char* psz = std::getenv(pszName);
    return psz && std::strcmp(psz, pszValue) == 0;
}

void SleepSeconds(unsigned nSeconds) {
    timespec left = {static_cast<time_t>(nSeconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The script named on the command line, or main.xnq when the command line names none that
// stays inside the working directory.
std::string ScriptToHold(const std::vector<std::string>& args) {
    if (!args.empty() && vsetup::IsSafeRelativePath(args[0]))
        return args[0];
    return "main.xnq";
}

// The script's paths are relative to the script's own folder.
std::vector<vsetup::FileEntry> FindFiles(const std::string& strScript,
                                         const vsetup::XnqComponent& component) {
    std::size_t nSlash = strScript.rfind('/');
    std::string strFolder =
        nSlash == std::string::npos ? std::string() : strScript.substr(0, nSlash + 1);
    std::vector<vsetup::FileEntry> files;
    for (const std::string& strPath : component.files) {
        vsetup::FileEntry entry;
        entry.strPath = strPath;
        struct stat st;
        if (stat((strFolder + strPath).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            entry.bExists = true;
            entry.nSize = static_cast<unsigned long long>(st.st_size);
        }
        files.push_back(entry);
    }
    return files;
}

int ShowRequest(const vsetup::SetupRequest& request, const std::string& strCwd) {
    vsetup::XnqScript script;
    std::string strScriptError;
    bool bScript = vsetup::LoadXnqScript(request.strScript, script, strScriptError);
    std::vector<vsetup::FileEntry> files;
    if (bScript)
        files = FindFiles(request.strScript, vsetup::ChosenComponent(request, script));
    else
        std::fprintf(stderr, "setup.exe: %s\n", strScriptError.c_str());
    vsetup::RunSetupWindow(vsetup::BuildRequestView(request, strCwd, bScript ? &script : nullptr,
                                                    strScriptError, files));
    return bScript ? kExitOk : kExitBadScript;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> argvAll(argv, argv + argc);
    std::vector<std::string> args(argvAll.begin() + (argc > 0 ? 1 : 0), argvAll.end());
    std::string strCwd = GetWorkingDirectory();

    unsigned nHold = 0;
    std::string strHoldError;
    const char* pszHold = std::getenv("VELMORA_SETUP_HOLD");
    bool bHoldOk = !pszHold || vsetup::ParseHoldSeconds(pszHold, nHold, strHoldError);
    // Held before the record is written: a test that sees the record knows the file is open.
    int fdHeld = -1;
    if (pszHold && bHoldOk) {
        std::string strHeld = ScriptToHold(args);
        fdHeld = open(strHeld.c_str(), O_RDONLY | O_CLOEXEC);
        if (fdHeld < 0)
            std::fprintf(stderr, "setup.exe: cannot hold %s open: %s\n", strHeld.c_str(),
                         std::strerror(errno));
    }

    const char* pszRecord = std::getenv("VELMORA_SETUP_RECORD");
    if (pszRecord && *pszRecord) {
        std::string strError;
        std::string strRecord =
            vsetup::FormatSetupRecord(argvAll, strCwd, static_cast<long>(getpid()));
        if (!vsetup::AppendSetupRecord(pszRecord, strRecord, strError)) {
            std::fprintf(stderr, "setup.exe: %s\n", strError.c_str());
            return kExitNoRecord;
        }
    }
    if (!bHoldOk) {
        std::fprintf(stderr, "setup.exe: %s\n", strHoldError.c_str());
        return kExitBadArguments;
    }
    if (nHold > 0)
        SleepSeconds(nHold);

    vsetup::SetupRequest request;
    std::string strArgError;
    bool bArgsOk = vsetup::ParseSetupArgs(args, request, strArgError);
    if (!bArgsOk)
        std::fprintf(stderr, "setup.exe: %s\n%s\n", strArgError.c_str(), vsetup::kUsage);
    if (IsEnvSet("VELMORA_SETUP_RECORD_ONLY", "1"))
        return bArgsOk ? kExitOk : kExitBadArguments;

    if (!vsetup::InitWindowing(argc, argv)) {
        std::fprintf(stderr, "setup.exe: cannot open a display\n");
        return bArgsOk ? kExitNoDisplay : kExitBadArguments;
    }
    if (!bArgsOk) {
        vsetup::RunSetupWindow(vsetup::BuildArgumentErrorView(strArgError));
        return kExitBadArguments;
    }
    int nExit = ShowRequest(request, strCwd);
    if (fdHeld >= 0)
        close(fdHeld);
    return nExit;
}

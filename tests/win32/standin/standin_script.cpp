// The stand-in's script: what the end-to-end test has the control do inside the real launcher.
// A thread timer runs one step at a time from the launcher's own message loop, so that every
// event reaches the view as the control's events do, between other messages. A step that waits
// checks its condition at each tick until its time is up; then it is noted and the script goes
// on, so that the launcher still reaches its end.
//
// Steps, one a line, fields separated by tabs ('#' starts a comment line):
//   await-text TEXT SECONDS         the document's text holds TEXT
//   links                           logs the document's links: "link HREF URL target=T"
//   hover-links                     StatusTextChange with each link's URL, then an empty text
//   status TEXT                     StatusTextChange with TEXT
//   click HREF                      a click on the link with that href
//   click-links-except HREF         a click on every link but that one, in document order
//   await-file PATH TEXT SECONDS    the file holds TEXT
//   await-no-process NAME SECONDS   no process of that file name runs
#include "standin.h"
#include "standin_internal.h"

#include <tlhelp32.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace standin {
namespace {

const UINT kTickMilliseconds = 20;

struct XScript {
    std::vector<std::vector<std::string>> steps;
    std::size_t nStep = 0;
    DWORD dwStepStart = 0;
    bool bStarted = false;
    bool bRunning = false;
    UINT_PTR nTimer = 0;
};

XScript& Script() {
    static XScript script;
    return script;
}

std::vector<std::string> FieldsOf(const std::string& strLine) {
    std::vector<std::string> fields;
    std::size_t nAt = 0;
    for (;;) {
        const std::size_t nTab = strLine.find('\t', nAt);
        fields.push_back(strLine.substr(nAt, nTab == std::string::npos ? nTab : nTab - nAt));
        if (nTab == std::string::npos)
            return fields;
        nAt = nTab + 1;
    }
}

std::string ReadFile(const std::string& strPath) {
    std::string strText;
    HANDLE h = CreateFileA(strPath.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return strText;
    char buffer[4096];
    DWORD cb = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &cb, nullptr) && cb > 0)
        strText.append(buffer, cb);
    CloseHandle(h);
    return strText;
}

bool ProcessRuns(const std::string& strName) {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return true; // unknown: keep waiting
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool bRuns = false;
    for (BOOL b = Process32First(hSnapshot, &entry); b && !bRuns;
         b = Process32Next(hSnapshot, &entry))
        bRuns = _stricmp(entry.szExeFile, strName.c_str()) == 0;
    CloseHandle(hSnapshot);
    return bRuns;
}

// Whether the step's condition holds; a step without one holds at once.
enum class XOutcome { Done, Waiting };

XOutcome AwaitCondition(bool bHolds, const std::string& strSeconds, const std::string& strWhat) {
    if (bHolds) {
        Log("script: " + strWhat);
        return XOutcome::Done;
    }
    const DWORD dwLimit = static_cast<DWORD>(std::atoi(strSeconds.c_str())) * 1000;
    if (GetTickCount() - Script().dwStepStart < dwLimit)
        return XOutcome::Waiting;
    Note("script: timed out waiting until " + strWhat);
    return XOutcome::Done;
}

XOutcome RunStep(const std::vector<std::string>& f) {
    const std::string& verb = f[0];
    const auto arg = [&](std::size_t n) { return n < f.size() ? f[n] : std::string(); };
    if (verb == "await-text")
        return AwaitCondition(DocumentText().find(arg(1)) != std::string::npos, arg(2),
                              "the document holds " + arg(1));
    if (verb == "await-file")
        return AwaitCondition(ReadFile(arg(1)).find(arg(2)) != std::string::npos, arg(3),
                              arg(1) + " holds " + arg(2));
    if (verb == "await-no-process")
        return AwaitCondition(!ProcessRuns(arg(1)), arg(2), "no " + arg(1) + " runs");
    if (verb == "links") {
        for (const XLink& link : Links())
            Log("link " + link.strHref + " " + link.strUrl + " target=" + link.strTarget);
    } else if (verb == "hover-links") {
        for (const XLink& link : Links()) {
            FireStatusTextChange(link.strUrl);
            FireStatusTextChange("");
        }
    } else if (verb == "status") {
        FireStatusTextChange(arg(1));
    } else if (verb == "click") {
        Click(arg(1));
    } else if (verb == "click-links-except") {
        for (const XLink& link : Links())
            if (link.strHref != arg(1))
                Click(link.strHref);
    } else {
        Note("script: a step the stand-in does not know: " + verb);
    }
    return XOutcome::Done;
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    XScript& s = Script();
    // A step's events may run a message loop of their own: no step starts inside another.
    if (s.bRunning)
        return;
    s.bRunning = true;
    if (s.nStep < s.steps.size() && RunStep(s.steps[s.nStep]) == XOutcome::Done) {
        ++s.nStep;
        s.dwStepStart = GetTickCount();
    }
    if (s.nStep >= s.steps.size() && s.nTimer != 0) {
        KillTimer(nullptr, s.nTimer);
        s.nTimer = 0;
        Log("script: done");
    }
    s.bRunning = false;
}

} // namespace

bool LoadScript(const char* pszPath) {
    const std::string strText = ReadFile(pszPath);
    if (strText.empty()) {
        Note(std::string("script: cannot read ") + pszPath);
        return false;
    }
    std::size_t nAt = 0;
    while (nAt < strText.size()) {
        std::size_t nEnd = strText.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nAt, nEnd - nAt);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!strLine.empty() && strLine[0] != '#')
            Script().steps.push_back(FieldsOf(strLine));
        nAt = nEnd + 1;
    }
    Log("script: " + std::to_string(Script().steps.size()) + " steps from " + pszPath);
    return true;
}

void StartScript() {
    XScript& s = Script();
    if (s.bStarted || s.steps.empty())
        return;
    s.bStarted = true;
    s.dwStepStart = GetTickCount();
    s.nTimer = SetTimer(nullptr, 0, kTickMilliseconds, Tick);
    Log("script: starts");
}

} // namespace standin

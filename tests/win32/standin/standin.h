// A stand-in for the WebBrowser control, for the tests of the Windows HTML view: an in-process
// COM server for the control's CLSID that has only the interfaces and slots the view calls. Any
// other slot of those interfaces ends the process at once, naming the slot. It fires the events
// a test asks for, reads back what the view answers, keeps the text written into its document,
// and logs every call, every event and every object released.
//
// The log goes to an in-process list (Calls) and, when VELMORA_STANDIN_LOG names a file, to that
// file too, one line per entry. What the control must never see is noted apart (Notes): a call
// into an object already released, a document call after its control was closed or released, a
// write that is not one BSTR in a one-element array of VARIANT, a host object whose reference
// the control was given badly.
//
// The view and the test run on one thread; so does the stand-in.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace standin {

// Forgets every control, document, log entry, note and injected failure of an earlier test. The
// objects of that test stay allocated, so that late calls into them are still noted.
void Reset();

// Whether a finished navigation completes by itself, posted to the control's window (the DLL's
// way), or only when a test calls CompleteNavigation (in-process, the default after Reset).
void SetCompletesByItself(bool bByItself);

// The class object of the control, as DllGetClassObject hands it out.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// CoCreateInstance's answer for the control's CLSID: through the class object, as COM does.
HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// True while objects of the stand-in hold references (DllCanUnloadNow).
bool HasLiveObjects();

// The call named (as in the log: "IOleObject::DoVerb", "QueryInterface IWebBrowser2",
// "CoCreateInstance", ...) fails with hr from now on, and does nothing else.
void FailCall(const std::string& strCall, HRESULT hr);
// The failure injected for that call; S_OK when none.
HRESULT InjectedFailure(const std::string& strCall);
// The key that IOleInPlaceActiveObject::TranslateAccelerator takes (answers S_OK for).
void TakeKey(UINT nVirtualKey);

// The newest control's events, fired at its connection point as the control fires them. Each
// returns what the control reads back afterwards.
struct XNewWindow {
    bool bCancel;
    bool bWindowSupplied;
};
bool FireBeforeNavigate2(const std::string& strUrl, bool bCancelBefore = false,
                         const std::string& strFrame = "");
void FireNavigateComplete2(const std::string& strUrl);
void FireDocumentComplete(const std::string& strUrl);
void FireStatusTextChange(const std::string& strText);
XNewWindow FireNewWindow2();
XNewWindow FireNewWindow3(const std::string& strUrl);
// Ends the navigation under way in the newest control: a new document for its URL, then
// NavigateComplete2 and DocumentComplete. False when no navigation is under way.
bool CompleteNavigation();
// A click on the link of the newest control's document whose href is strHref, as the control
// handles one: NewWindow2 (and NewWindow3) for a link that names a target window, else
// BeforeNavigate2 with the link's URL; a mailto: navigation that goes ahead goes to the mail
// program, any other starts a navigation. False when the document has no such link.
bool Click(const std::string& strHref);

struct XLink {
    std::string strHref;
    std::string strTarget;
    // As the control reports it: a link "/p1" of the blank page is "about:/p1".
    std::string strUrl;
};
// The links of the newest control's document, in document order.
std::vector<XLink> Links();

// The log: "call ...", "event ...", "write ...", "released ...", in order.
std::vector<std::string> Calls();
std::vector<std::string> Notes();
// Records a note and logs it.
void Note(const std::string& strNote);
void Log(const std::string& strLine);

// The newest control's current document: every text written (UTF-8), the whole text, the
// number of closes. Empty when it has none.
std::vector<std::string> DocumentWrites();
std::string DocumentText();
int DocumentCloses();
// The control's window (the newest control's), null when it is not in place.
HWND ControlWindow();
// Navigations the newest control was asked for (IWebBrowser2::Navigate), in order.
std::vector<std::string> NavigateCalls();

struct XObjectCount {
    std::string strName; // "control #1", "document #2", "class object #1"
    long nRefs;
    int nAddRefs;
    int nReleases;
};
// Every object of the stand-in since Reset, with its references now and the calls counted.
std::vector<XObjectCount> Objects();
// Objects still referenced.
int LiveObjects();
// References the stand-in holds on the view's own objects (client site, frame, event sink).
int HostReferences();
// Every interface pointer of the view's that the stand-in was given, as it was given.
std::vector<const void*> HostObjects();

// The summary line that the log ends with: objects alive, references held on the host.
std::string Summary();

} // namespace standin

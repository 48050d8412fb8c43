// The stand-in's COM objects: the control, its documents and its class object. Written against
// the C form of the interfaces (CINTERFACE, given by the build), so that each interface's table
// is filled slot by slot: the slots the view calls get their functions, every other slot a
// function that names the slot and ends the process at once.
//
// Objects are never freed: a call that reaches one after its last release is noted instead of
// landing in freed memory.
#include "standin.h"
#include "standin_internal.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtml.h>
#include <ocidl.h>
#include <oleidl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#if !defined(CINTERFACE)
#error "the stand-in fills the C form of the interface tables: build it with CINTERFACE"
#endif

// Fakes a browser control for the tests of the view. A class object makes the control; the control
// hands out facets, one per table of functions, and the offered slots other than AddRef and
// Release open an XCall, which logs the call, notes late ones and injects failures, before
// XControl or XDocument does the work. The control calls back through the site, frame and sink
// references it holds, and completing a navigation gives it a new document. Lists, counters and
// newest objects sit in one unsynchronised XState, which the functions at the end read or change;
// Reset empties it, so it belongs before a test makes objects.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace standin {
namespace {

// StartNavigation posts this and ControlWindowProc handles it; values from WM_APP up are left to
// applications, so no system message can be mistaken for it.
const UINT kCompleteMessage = WM_APP + 1;
const char kWindowClass[] = "VelmoraStandInBrowser";

// ---------------------------------------------------------------------------------------------
// Texts

std::wstring Widen(const std::string& s) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (s.empty())
        return std::wstring();
    // The first call measures and the second fills. As the byte count is passed instead of -1, no
    // terminator is counted or written: the two UTF-8 bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Utf8Of(const WCHAR* p, std::size_t nUnits) {
    if (p == nullptr || nUnits == 0)
        return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(nUnits), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(nUnits), &s[0], n, nullptr, nullptr);
    return s;
}

std::string Utf8OfBstr(BSTR bstr) {
    // A null BSTR counts as empty text: SysStringLen gives 0 for it, and Utf8Of returns before it
    // touches the pointer. The stored length is used, so a zero character inside the text does not
    // cut it short.
    return Utf8Of(bstr, SysStringLen(bstr));
}

std::string Hex(HRESULT hr) {
    char sz[16];
    // Eight digits after "0x" plus the terminator take 11 of the 16 bytes; E_FAIL comes out as
    // 0x80004005.
    std::snprintf(sz, sizeof sz, "0x%08lX", static_cast<unsigned long>(hr));
    return sz;
}

// One log line per entry: line breaks and tabs of a text are shown as escapes.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

struct XIidName {
    const IID* pIid;
    const char* pszName;
};

std::string NameOf(REFIID riid) {
    // These names are also keys: QueryInterfaceOf looks up "QueryInterface " plus the name among
    // the injected failures, so a renamed entry no longer matches a FailCall that uses the old
    // text.
    static const XIidName kNames[] = {
        {&IID_IUnknown, "IUnknown"},
        {&IID_IDispatch, "IDispatch"},
        {&IID_IOleObject, "IOleObject"},
        {&IID_IOleWindow, "IOleWindow"},
        {&IID_IOleInPlaceObject, "IOleInPlaceObject"},
        {&IID_IOleInPlaceActiveObject, "IOleInPlaceActiveObject"},
        {&IID_IOleClientSite, "IOleClientSite"},
        {&IID_IOleInPlaceSite, "IOleInPlaceSite"},
        {&IID_IWebBrowser, "IWebBrowser"},
        {&IID_IWebBrowserApp, "IWebBrowserApp"},
        {&IID_IWebBrowser2, "IWebBrowser2"},
        {&IID_IConnectionPointContainer, "IConnectionPointContainer"},
        {&IID_IConnectionPoint, "IConnectionPoint"},
        {&DIID_DWebBrowserEvents2, "DWebBrowserEvents2"},
        {&IID_IHTMLDocument, "IHTMLDocument"},
        {&IID_IHTMLDocument2, "IHTMLDocument2"},
        {&IID_IClassFactory, "IClassFactory"},
        {&IID_IMarshal, "IMarshal"},
    };
    for (const XIidName& n : kNames)
        if (IsEqualIID(riid, *n.pIid))
            return n.pszName;
    // An IID outside the table is shown as its GUID in braces, 38 characters and a terminator,
    // which fits the 40 units.
    WCHAR sz[40];
    StringFromGUID2(riid, sz, 40);
    return Utf8Of(sz, wcslen(sz));
}

// ---------------------------------------------------------------------------------------------
// The state of a run

class XObject;
class XControl;
class XDocument;

// The object pointers in here own nothing. They stay usable because objects are not freed, so the
// newest control or document may well be one whose reference count is already 0.
struct XState {
    std::vector<std::string> calls;
    std::vector<std::string> notes;
    std::map<std::string, HRESULT> failures;
    std::vector<XObject*> objects;
    std::map<std::string, int> nextIds;
    XControl* pNewest = nullptr;
    XDocument* pNewestDocument = nullptr;
    bool bCompletesByItself = false;
    // 0 means that no key is taken.
    UINT nTakenKey = 0;
    // This goes up and down with the XHostRef holders, while hostObjects below only collects
    // pointers and keeps them after the reference was given back.
    int nHostRefs = 0;
    std::vector<const void*> hostObjects;
    void (*pfnDocumentComplete)() = nullptr;
};

XState& State() {
    // Built on first use, so callers do not depend on the order in which static objects of
    // different source files are initialised.
    static XState state;
    return state;
}

// The log file, named by the environment once; empty when there is none.
const std::string& LogPath() {
    static const std::string strPath = [] {
        char sz[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("VELMORA_STANDIN_LOG", sz, sizeof sz);
        // On success n is the length without the terminator; when the buffer is too small it is
        // the size needed, which is at least sizeof sz. Both that case and an unset variable (0)
        // therefore give an empty path, which turns the file log off.
        return n > 0 && n < sizeof sz ? std::string(sz, n) : std::string();
    }();
    return strPath;
}

// Each line goes out at once, so that the log is whole even when the process ends abruptly.
void AppendToLogFile(const std::string& strLine) {
    if (LogPath().empty())
        return;
    // With FILE_APPEND_DATA as the only write access, the system puts each write at the end of the
    // file, so earlier lines are kept without a seek. OPEN_ALWAYS creates the file for the first
    // line.
    HANDLE h = CreateFileA(LogPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    const std::string strOut = strLine + "\r\n";
    DWORD cb = 0;
    WriteFile(h, strOut.data(), static_cast<DWORD>(strOut.size()), &cb, nullptr);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------------------------
// Objects and their interfaces

// One interface of an object, laid out as COM expects: the table first.
struct XFacet {
    // This has to stay the first member: the address of the facet is the interface pointer given
    // to the view, and COM callers read the table pointer from its start.
    const void* lpVtbl;
    XObject* pObject;
    const char* pszInterface;
};

class XObject {
  public:
    explicit XObject(const char* pszKind) {
        // Numbers run per kind and start at 1, because a new map entry is 0 and is incremented
        // before use: the first control is "control #1" even when a class object was made before
        // it.
        m_strName = std::string(pszKind) + " #" + std::to_string(++State().nextIds[pszKind]);
        State().objects.push_back(this);
    }
    virtual ~XObject() = default;
    XObject(const XObject&) = delete;
    XObject& operator=(const XObject&) = delete;

    ULONG AddRef() {
        ++m_nAddRefs;
        return static_cast<ULONG>(++m_nRefs);
    }
    ULONG Release() {
        ++m_nReleases;
        // An extra Release is noted and changes nothing, so the count does not go below 0 and the
        // final release work does not run a second time.
        if (m_nRefs <= 0) {
            Note("Release of " + m_strName + ", which holds no reference");
            return 0;
        }
        // The count is already 0 while OnFinalRelease runs, so calls the view makes back into the
        // object from there are noted as late. The log shows what that work caused first and the
        // "released" line after it.
        if (--m_nRefs == 0) {
            OnFinalRelease();
            Log("released " + m_strName);
        }
        return static_cast<ULONG>(m_nRefs);
    }
    // The object's memory outlives its references, which is what makes this question valid after
    // the last Release.
    bool IsReleased() const { return m_nRefs <= 0; }
    const std::string& Name() const { return m_strName; }
    XObjectCount Count() const { return XObjectCount{m_strName, m_nRefs, m_nAddRefs, m_nReleases}; }

    // The interface for riid with a reference for the caller, or E_NOINTERFACE.
    virtual XFacet* Find(REFIID riid) = 0;

  protected:
    virtual void OnFinalRelease() {}

  private:
    std::string m_strName;
    // The creator owns this first reference. The factories add one for the caller and then drop
    // this one, so a failed creation ends at 0 by the same path.
    long m_nRefs = 1;
    int m_nAddRefs = 0;
    int m_nReleases = 0;
};

XFacet* FacetOf(const void* pThis) {
    return static_cast<XFacet*>(const_cast<void*>(pThis));
}

// A call from the view: logged, noted when it reaches an object already released, and answered
// by an injected failure when a test asked for one.
class XCall {
  public:
    // Built at the top of a slot, before its arguments are checked, so that a call refused for a
    // null pointer is logged as well. The name, for example "IOleObject::DoVerb", is both the log
    // text and the key that FailCall uses.
    XCall(const void* pThis, const char* pszMethod, const std::string& strArgs = std::string())
        : m_pFacet(FacetOf(pThis)),
          m_strName(std::string(m_pFacet->pszInterface) + "::" + pszMethod) {
        Log("call " + m_strName + (strArgs.empty() ? "" : " " + strArgs) + " (" +
            m_pFacet->pObject->Name() + ")");
        // The call is noted but still carried out, as the object's memory is there.
        if (m_pFacet->pObject->IsReleased())
            Note("call into released " + m_pFacet->pObject->Name() + ": " + m_strName);
        // Looked up on each call, so a failure injected between two calls hits the second. Only
        // failure codes count: an injected success code such as S_FALSE leaves the call to run
        // normally.
        m_hr = InjectedFailure(m_strName);
        if (FAILED(m_hr))
            Log("  fails as asked: " + Hex(m_hr));
    }
    bool Failed() const { return FAILED(m_hr); }
    HRESULT Result() const { return m_hr; }
    // An unchecked cast: T must be the class whose table holds the calling slot, as XControl is
    // for the IOleObject functions and XDocument for those of IHTMLDocument2.
    template <typename T> T* Object() const { return static_cast<T*>(m_pFacet->pObject); }

  private:
    XFacet* m_pFacet;
    std::string m_strName;
    HRESULT m_hr;
};

template <typename I> HRESULT STDMETHODCALLTYPE QueryInterfaceOf(I* This, REFIID riid, void** ppv) {
    const std::string strIid = NameOf(riid);
    XCall call(This, "QueryInterface", strIid);
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // A query can be made to fail in two ways: by the interface asked for ("QueryInterface
    // IWebBrowser2"), whichever facet is asked, or by the facet asked
    // ("IOleObject::QueryInterface"), whatever it is asked for. The first is tried first. Both
    // leave the caller's pointer null.
    const HRESULT hrInjected = InjectedFailure("QueryInterface " + strIid);
    if (FAILED(hrInjected)) {
        Log("  fails as asked: " + Hex(hrInjected));
        return hrInjected;
    }
    if (call.Failed())
        return call.Result();
    XFacet* pFacet = FacetOf(This)->pObject->Find(riid);
    if (pFacet == nullptr)
        return E_NOINTERFACE;
    // Find adds no reference, so the one that belongs to the caller is taken here, on the object
    // that all its facets share.
    pFacet->pObject->AddRef();
    *ppv = pFacet;
    return S_OK;
}

template <typename I> ULONG STDMETHODCALLTYPE AddRefOf(I* This) {
    // Not logged as a call and not open to injected failures; it shows up in the counts, and as a
    // note when the object was already released.
    XObject* pObject = FacetOf(This)->pObject;
    if (pObject->IsReleased())
        Note("AddRef of released " + pObject->Name());
    return pObject->AddRef();
}

template <typename I> ULONG STDMETHODCALLTYPE ReleaseOf(I* This) {
    // No check for a released object is needed here, as XObject::Release notes that case itself.
    return FacetOf(This)->pObject->Release();
}

// Every slot that the stand-in does not offer.
[[noreturn]] void FaultAt(const XFacet* pFacet, std::size_t nSlot) {
    const std::string strLine = "fault " + std::string(pFacet->pszInterface) + " slot " +
                                std::to_string(nSlot) + " of " + pFacet->pObject->Name() +
                                ": not part of the stand-in";
    // Logged before the process ends, since nothing runs after TerminateProcess; the log file then
    // names the slot even when nobody reads stderr.
    Log(strLine);
    std::fprintf(stderr, "stand-in: %s\n", strLine.c_str());
    // TerminateProcess does not flush the C runtime's buffers, so the message would be lost
    // without this.
    std::fflush(stderr);
    // No runtime abort: a GUI program's abort would wait for a message box to be closed.
    TerminateProcess(GetCurrentProcess(), 3);
    // TerminateProcess is declared as a function that returns; the loop keeps the promise of
    // noreturn.
    for (;;)
        Sleep(INFINITE);
}

template <std::size_t N> void STDMETHODCALLTYPE FaultSlot(XFacet* pThis) {
    // Stands in for functions with quite different parameters and reads just the first one, the
    // interface pointer. Not cleaning up the others does no harm, because the call does not
    // return.
    FaultAt(pThis, N);
}

typedef void(STDMETHODCALLTYPE* XAnySlot)();
// An upper limit for the largest table used; FaultingTable checks each table against it when it is
// compiled.
const std::size_t kMaxSlots = 128;

template <std::size_t... N>
std::array<XAnySlot, sizeof...(N)> MakeFaultSlots(std::index_sequence<N...>) {
    // Element N of the array is FaultSlot<N>, so the number in a fault line is the position in the
    // table, counted from QueryInterface as 0. IOleObject::GetClientSite, which follows
    // SetClientSite at 3, is reported as slot 4.
    return {{reinterpret_cast<XAnySlot>(&FaultSlot<N>)...}};
}

// A table of the interface I whose every slot faults; IUnknown's three are the object's.
template <typename Vtbl, typename I> Vtbl FaultingTable() {
    // The table is filled as a plain run of function pointers, which works only if it holds
    // nothing else.
    static_assert(sizeof(Vtbl) % sizeof(XAnySlot) == 0, "a table of slots");
    static_assert(sizeof(Vtbl) / sizeof(XAnySlot) <= kMaxSlots, "more slots than prepared");
    static const std::array<XAnySlot, kMaxSlots> kFaults =
        MakeFaultSlots(std::make_index_sequence<kMaxSlots>());
    Vtbl vtbl;
    // Copies as many pointers as the table has slots. The slots that are offered are assigned by
    // name afterwards, so this has to come first.
    std::memcpy(&vtbl, kFaults.data(), sizeof vtbl);
    vtbl.QueryInterface = &QueryInterfaceOf<I>;
    vtbl.AddRef = &AddRefOf<I>;
    vtbl.Release = &ReleaseOf<I>;
    return vtbl;
}

// A reference that the stand-in holds on one of the view's objects, counted, so that a test sees
// whether all of them were given back.
template <typename T> class XHostRef {
  public:
    XHostRef() = default;
    // Serves local holders such as the one in Fire. The holders inside a control are not
    // destroyed, as controls are not freed, so the control has to reset them itself.
    ~XHostRef() { Reset(); }
    XHostRef(const XHostRef&) = delete;
    XHostRef& operator=(const XHostRef&) = delete;

    // Takes a reference the caller was handed.
    void Take(T* p) {
        // The old reference is given back before the new one is stored. When p is the pointer
        // already held, the caller's own reference keeps it alive across this.
        Reset();
        m_p = p;
        if (m_p != nullptr) {
            ++State().nHostRefs;
            std::vector<const void*>& seen = State().hostObjects;
            // A pointer is listed once, in the order of first sight, however often it is taken.
            if (std::find(seen.begin(), seen.end(), p) == seen.end())
                seen.push_back(p);
        }
    }
    void Hold(T* p) {
        if (p != nullptr) {
            // The C form of the interfaces has no inheritance; the cast relies on the COM rule
            // that an interface's table starts with the three functions of IUnknown.
            IUnknown* pUnknown = reinterpret_cast<IUnknown*>(p);
            pUnknown->lpVtbl->AddRef(pUnknown);
        }
        Take(p);
    }
    void Reset() {
        T* p = m_p;
        // Cleared before Release is called, because Release runs code of the view, which may call
        // back into the control; the holder then already reads as empty and the reference is not
        // given back twice.
        m_p = nullptr;
        if (p != nullptr) {
            --State().nHostRefs;
            IUnknown* pUnknown = reinterpret_cast<IUnknown*>(p);
            pUnknown->lpVtbl->Release(pUnknown);
        }
    }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T* m_p = nullptr;
};

// A call into the view, logged with its result.
HRESULT LogHostCall(const char* pszName, HRESULT hr) {
    // The call itself ran while the arguments were evaluated, so whatever it caused is logged
    // above this line. A call the view makes into the control from OnInPlaceActivate, for example,
    // precedes the "host" line of OnInPlaceActivate.
    Log("host " + std::string(pszName) + " -> " + Hex(hr));
    return hr;
}

// ---------------------------------------------------------------------------------------------
// The document

class XDocument : public XObject {
  public:
    XDocument(XControl* pControl, const std::string& strUrl);
    XFacet* Find(REFIID riid) override;
    // Adds no reference; GetDocument takes one before it hands this out.
    IDispatch* AsDispatch() { return reinterpret_cast<IDispatch*>(&m_document); }

    // Notes a call that reaches the document when its control is gone.
    void CheckControl(const char* pszMethod);
    HRESULT Write(SAFEARRAY* psa);
    HRESULT Close();

    // Holds no reference, so the document does not keep its control alive. The pointer stays valid
    // after the control's last release because the object is not freed, and CheckControl depends
    // on that.
    XControl* m_pControl;
    std::string m_strUrl;
    // Starts again when a write follows a close, while m_writes goes on collecting for the life of
    // the document.
    std::string m_strText;
    std::vector<std::string> m_writes;
    int m_nCloses = 0;
    bool m_bClosed = false;

  private:
    XFacet m_document;
};

// ---------------------------------------------------------------------------------------------
// The control

class XControl : public XObject {
  public:
    XControl();
    XFacet* Find(REFIID riid) override;

    IOleObject* AsOleObject() { return reinterpret_cast<IOleObject*>(&m_oleObject); }
    // Passed in events without a reference of its own; Fire holds one on the control for the
    // length of the call.
    IDispatch* AsDispatch() { return reinterpret_cast<IDispatch*>(&m_browser); }

    HRESULT SetClientSite(IOleClientSite* pSite);
    HRESULT ActivateInPlace(IOleClientSite* pActiveSite, const RECT* pPosRect);
    HRESULT DeactivateInPlace();
    HRESULT Close();
    HRESULT Navigate(BSTR bstrUrl, VARIANT* pFlags, VARIANT* pFrame, VARIANT* pPostData,
                     VARIANT* pHeaders);
    HRESULT GetDocument(IDispatch** ppDisp);
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie);
    HRESULT Unadvise(DWORD dwCookie);

    // Events: each is fired with the control and the sink held, as a connection point does, so
    // that a handler that lets go of them meanwhile leaves nothing dangling.
    bool FireBeforeNavigate2(const std::string& strUrl, DWORD dwFlags, const std::string& strFrame,
                             const std::string& strHeaders, bool bCancelBefore,
                             const std::vector<unsigned char>& postData = {});
    void FireUrlEvent(DISPID dispid, const char* pszEvent, const std::string& strUrl);
    void FireStatusTextChange(const std::string& strText);
    XNewWindow FireNewWindow(bool bThree, const std::string& strUrl);
    void StartNavigation(const std::string& strUrl);
    bool CompleteNavigation();
    bool Click(const std::string& strHref);

    // Null while the control is not in place. Both DeactivateInPlace and the window's own
    // WM_DESTROY clear it.
    HWND m_hWnd = nullptr;
    bool m_bClosed = false;
    // Records that the view tried to unadvise, whatever came of it, so that OnFinalRelease does
    // not blame the view for a sink left behind by an injected failure.
    bool m_bUnadviseAsked = false;
    XDocument* m_pDocument = nullptr; // the control's own reference
    std::vector<std::string> m_navigates;

  protected:
    void OnFinalRelease() override;

  private:
    HRESULT Fire(DISPID dispid, DISPPARAMS& params);
    HRESULT CreateWindowIn(HWND hWndParent, const RECT& rc);

    // One facet per table, each pointing back to this control. Interfaces that are a prefix of
    // another share its facet, as IOleWindow does with IOleInPlaceObject.
    XFacet m_oleObject;
    XFacet m_inPlace;
    XFacet m_active;
    XFacet m_browser;
    XFacet m_container;
    XFacet m_point;

    XHostRef<IOleClientSite> m_pSite;
    // This and the frame and UI window below are held from ActivateInPlace to DeactivateInPlace;
    // the client site above and the sink stay until the view takes them back or the control is
    // released.
    XHostRef<IOleInPlaceSite> m_pInPlaceSite;
    XHostRef<IOleInPlaceFrame> m_pFrame;
    XHostRef<IOleInPlaceUIWindow> m_pUiWindow;
    XHostRef<IDispatch> m_pSink;
    DWORD m_dwCookie = 0;
    bool m_bInPlace = false;
    bool m_bUiActive = false;
    bool m_bNavigating = false;
    std::string m_strNavigation;
};

// --- IOleObject

HRESULT STDMETHODCALLTYPE OleObject_SetClientSite(IOleObject* This, IOleClientSite* pClientSite) {
    XCall call(This, "SetClientSite", pClientSite != nullptr ? "site" : "null");
    return call.Failed() ? call.Result() : call.Object<XControl>()->SetClientSite(pClientSite);
}

HRESULT STDMETHODCALLTYPE OleObject_Close(IOleObject* This, DWORD dwSaveOption) {
    XCall call(This, "Close", std::to_string(dwSaveOption));
    return call.Failed() ? call.Result() : call.Object<XControl>()->Close();
}

HRESULT STDMETHODCALLTYPE OleObject_DoVerb(IOleObject* This, LONG iVerb, LPMSG,
                                           IOleClientSite* pActiveSite, LONG, HWND,
                                           LPCRECT lprcPosRect) {
    XCall call(This, "DoVerb", std::to_string(iVerb));
    if (call.Failed())
        return call.Result();
    // The three verbs lead to the same activation; a control that is already in place answers S_OK
    // without doing it again.
    if (iVerb != OLEIVERB_INPLACEACTIVATE && iVerb != OLEIVERB_UIACTIVATE &&
        iVerb != OLEIVERB_SHOW) {
        Log("  a verb the stand-in does not offer");
        return E_NOTIMPL;
    }
    return call.Object<XControl>()->ActivateInPlace(pActiveSite, lprcPosRect);
}

const IOleObjectVtbl* OleObjectTable() {
    static const IOleObjectVtbl kTable = [] {
        IOleObjectVtbl v = FaultingTable<IOleObjectVtbl, IOleObject>();
        v.SetClientSite = OleObject_SetClientSite;
        v.Close = OleObject_Close;
        v.DoVerb = OleObject_DoVerb;
        return v;
    }();
    return &kTable;
}

// --- IOleInPlaceObject and IOleInPlaceActiveObject

template <typename I> HRESULT STDMETHODCALLTYPE Window_GetWindow(I* This, HWND* phwnd) {
    XCall call(This, "GetWindow");
    if (phwnd == nullptr)
        return E_POINTER;
    *phwnd = nullptr;
    if (call.Failed())
        return call.Result();
    *phwnd = call.Object<XControl>()->m_hWnd;
    // A control without a window answers E_FAIL and a null handle, as before activation or after
    // Close.
    return *phwnd != nullptr ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE InPlace_InPlaceDeactivate(IOleInPlaceObject* This) {
    XCall call(This, "InPlaceDeactivate");
    return call.Failed() ? call.Result() : call.Object<XControl>()->DeactivateInPlace();
}

HRESULT STDMETHODCALLTYPE InPlace_SetObjectRects(IOleInPlaceObject* This, LPCRECT lprcPosRect,
                                                 LPCRECT) {
    // Written as position and size: left 10, top 20, right 650, bottom 500 gives "10,20 640x480".
    // It has to be ready before the XCall, whose constructor writes the log line.
    std::string strRect;
    if (lprcPosRect != nullptr)
        strRect = std::to_string(lprcPosRect->left) + "," + std::to_string(lprcPosRect->top) + " " +
                  std::to_string(lprcPosRect->right - lprcPosRect->left) + "x" +
                  std::to_string(lprcPosRect->bottom - lprcPosRect->top);
    XCall call(This, "SetObjectRects", strRect);
    if (call.Failed())
        return call.Result();
    HWND hWnd = call.Object<XControl>()->m_hWnd;
    // Without a window the call succeeds and changes nothing; the rectangle is not kept for a
    // later activation.
    if (lprcPosRect != nullptr && hWnd != nullptr)
        MoveWindow(hWnd, lprcPosRect->left, lprcPosRect->top,
                   lprcPosRect->right - lprcPosRect->left, lprcPosRect->bottom - lprcPosRect->top,
                   TRUE);
    return S_OK;
}

const IOleInPlaceObjectVtbl* InPlaceTable() {
    static const IOleInPlaceObjectVtbl kTable = [] {
        IOleInPlaceObjectVtbl v = FaultingTable<IOleInPlaceObjectVtbl, IOleInPlaceObject>();
        v.GetWindow = Window_GetWindow<IOleInPlaceObject>;
        v.InPlaceDeactivate = InPlace_InPlaceDeactivate;
        v.SetObjectRects = InPlace_SetObjectRects;
        return v;
    }();
    return &kTable;
}

HRESULT STDMETHODCALLTYPE Active_TranslateAccelerator(IOleInPlaceActiveObject* This, LPMSG lpmsg) {
    XCall call(This, "TranslateAccelerator",
               lpmsg != nullptr
                   ? std::to_string(lpmsg->message) + " " + std::to_string(lpmsg->wParam)
                   : "null");
    if (call.Failed())
        return call.Result();
    // Just a key press is taken, not its release or character message. The test against 0 keeps a
    // message with wParam 0 from matching when no key was chosen.
    const bool bTaken = lpmsg != nullptr && lpmsg->message == WM_KEYDOWN &&
                        State().nTakenKey != 0 && lpmsg->wParam == State().nTakenKey;
    // S_FALSE tells the caller that the message was not used and is still its own to handle.
    return bTaken ? S_OK : S_FALSE;
}

const IOleInPlaceActiveObjectVtbl* ActiveTable() {
    static const IOleInPlaceActiveObjectVtbl kTable = [] {
        IOleInPlaceActiveObjectVtbl v =
            FaultingTable<IOleInPlaceActiveObjectVtbl, IOleInPlaceActiveObject>();
        v.GetWindow = Window_GetWindow<IOleInPlaceActiveObject>;
        v.TranslateAccelerator = Active_TranslateAccelerator;
        return v;
    }();
    return &kTable;
}

// --- IWebBrowser2

HRESULT STDMETHODCALLTYPE Browser_Navigate(IWebBrowser2* This, BSTR URL, VARIANT* Flags,
                                           VARIANT* TargetFrameName, VARIANT* PostData,
                                           VARIANT* Headers) {
    XCall call(This, "Navigate", OneLine(Utf8OfBstr(URL)));
    if (call.Failed())
        return call.Result();
    return call.Object<XControl>()->Navigate(URL, Flags, TargetFrameName, PostData, Headers);
}

HRESULT STDMETHODCALLTYPE Browser_get_Document(IWebBrowser2* This, IDispatch** ppDisp) {
    XCall call(This, "get_Document");
    if (ppDisp == nullptr)
        return E_POINTER;
    *ppDisp = nullptr;
    return call.Failed() ? call.Result() : call.Object<XControl>()->GetDocument(ppDisp);
}

const IWebBrowser2Vtbl* BrowserTable() {
    static const IWebBrowser2Vtbl kTable = [] {
        IWebBrowser2Vtbl v = FaultingTable<IWebBrowser2Vtbl, IWebBrowser2>();
        v.Navigate = Browser_Navigate;
        v.get_Document = Browser_get_Document;
        return v;
    }();
    return &kTable;
}

// --- IConnectionPointContainer and IConnectionPoint

HRESULT STDMETHODCALLTYPE Container_FindConnectionPoint(IConnectionPointContainer* This,
                                                        REFIID riid, IConnectionPoint** ppCP) {
    XCall call(This, "FindConnectionPoint", NameOf(riid));
    if (ppCP == nullptr)
        return E_POINTER;
    *ppCP = nullptr;
    if (call.Failed())
        return call.Result();
    // The event interface is the one connection point on offer; a request for another is refused,
    // with the out pointer already null.
    if (!IsEqualIID(riid, DIID_DWebBrowserEvents2))
        return CONNECT_E_NOCONNECTION;
    XControl* pControl = call.Object<XControl>();
    XFacet* pPoint = pControl->Find(IID_IConnectionPoint);
    // Find does not count, so the caller's reference is added here. It is a reference on the
    // control, which the connection point is a facet of.
    pControl->AddRef();
    *ppCP = reinterpret_cast<IConnectionPoint*>(pPoint);
    return S_OK;
}

const IConnectionPointContainerVtbl* ContainerTable() {
    static const IConnectionPointContainerVtbl kTable = [] {
        IConnectionPointContainerVtbl v =
            FaultingTable<IConnectionPointContainerVtbl, IConnectionPointContainer>();
        v.FindConnectionPoint = Container_FindConnectionPoint;
        return v;
    }();
    return &kTable;
}

HRESULT STDMETHODCALLTYPE Point_Advise(IConnectionPoint* This, IUnknown* pUnkSink,
                                       DWORD* pdwCookie) {
    XCall call(This, "Advise");
    if (pdwCookie == nullptr)
        return E_POINTER;
    *pdwCookie = 0;
    return call.Failed() ? call.Result() : call.Object<XControl>()->Advise(pUnkSink, pdwCookie);
}

HRESULT STDMETHODCALLTYPE Point_Unadvise(IConnectionPoint* This, DWORD dwCookie) {
    XCall call(This, "Unadvise", std::to_string(dwCookie));
    // Set before an injected failure is looked at, so that a view that did ask, and was refused by
    // the test, is not noted later for leaving its sink advised.
    call.Object<XControl>()->m_bUnadviseAsked = true;
    return call.Failed() ? call.Result() : call.Object<XControl>()->Unadvise(dwCookie);
}

const IConnectionPointVtbl* PointTable() {
    static const IConnectionPointVtbl kTable = [] {
        IConnectionPointVtbl v = FaultingTable<IConnectionPointVtbl, IConnectionPoint>();
        v.Advise = Point_Advise;
        v.Unadvise = Point_Unadvise;
        return v;
    }();
    return &kTable;
}

// --- IHTMLDocument2

HRESULT STDMETHODCALLTYPE Document_write(IHTMLDocument2* This, SAFEARRAY* psarray) {
    XCall call(This, "write");
    XDocument* pDocument = call.Object<XDocument>();
    // Checked before the injected failure is answered, so that a call after the control's end is
    // noted even in a test that makes the call fail.
    pDocument->CheckControl("IHTMLDocument2::write");
    return call.Failed() ? call.Result() : pDocument->Write(psarray);
}

HRESULT STDMETHODCALLTYPE Document_close(IHTMLDocument2* This) {
    XCall call(This, "close");
    XDocument* pDocument = call.Object<XDocument>();
    pDocument->CheckControl("IHTMLDocument2::close");
    return call.Failed() ? call.Result() : pDocument->Close();
}

const IHTMLDocument2Vtbl* DocumentTable() {
    static const IHTMLDocument2Vtbl kTable = [] {
        IHTMLDocument2Vtbl v = FaultingTable<IHTMLDocument2Vtbl, IHTMLDocument2>();
        v.write = Document_write;
        v.close = Document_close;
        return v;
    }();
    return &kTable;
}

// --- IClassFactory

class XClassObject : public XObject {
  public:
    XClassObject();
    XFacet* Find(REFIID riid) override {
        return IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory) ? &m_factory
                                                                                     : nullptr;
    }
    IClassFactory* AsClassFactory() { return reinterpret_cast<IClassFactory*>(&m_factory); }

  private:
    XFacet m_factory;
};

HRESULT STDMETHODCALLTYPE Factory_CreateInstance(IClassFactory* This, IUnknown* pUnkOuter,
                                                 REFIID riid, void** ppv) {
    XCall call(This, "CreateInstance", NameOf(riid));
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (call.Failed())
        return call.Result();
    // Aggregation is refused before a control is made, so the attempt leaves no object in the
    // list.
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // The constructor makes this the newest control at once, even if the interface asked for turns
    // out not to exist.
    XControl* pControl = new XControl;
    XFacet* pFacet = pControl->Find(riid);
    if (pFacet != nullptr) {
        pControl->AddRef();
        *ppv = pFacet;
    }
    // Gives up the creator's reference. With an interface found the caller's reference remains;
    // without one the count falls to 0 and the log shows the control released.
    pControl->Release();
    return pFacet != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Factory_LockServer(IClassFactory* This, BOOL fLock) {
    XCall call(This, "LockServer", fLock ? "lock" : "unlock");
    // Locks are logged but not counted, so they have no influence on HasLiveObjects.
    return call.Result();
}

const IClassFactoryVtbl* FactoryTable() {
    static const IClassFactoryVtbl kTable = [] {
        IClassFactoryVtbl v = FaultingTable<IClassFactoryVtbl, IClassFactory>();
        v.CreateInstance = Factory_CreateInstance;
        v.LockServer = Factory_LockServer;
        return v;
    }();
    return &kTable;
}

XClassObject::XClassObject()
    : XObject("class object"), m_factory{FactoryTable(), this, "IClassFactory"} {}

// ---------------------------------------------------------------------------------------------
// The document's work

XDocument::XDocument(XControl* pControl, const std::string& strUrl)
    : XObject("document"), m_pControl(pControl),
      m_strUrl(strUrl), m_document{DocumentTable(), this, "IHTMLDocument2"} {
    // Set at construction, so the document functions at the end see the new document from then on,
    // and still see it after its control has dropped it.
    State().pNewestDocument = this;
}

XFacet* XDocument::Find(REFIID riid) {
    // One facet serves the four: the table of IHTMLDocument2 begins with those of IHTMLDocument,
    // IDispatch and IUnknown.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, IID_IHTMLDocument) || IsEqualIID(riid, IID_IHTMLDocument2))
        return &m_document;
    return nullptr;
}

void XDocument::CheckControl(const char* pszMethod) {
    // Released is tested first, since a control that was closed and then released would match both
    // tests; the log names the later state.
    if (m_pControl->IsReleased())
        Note(std::string(pszMethod) + " on " + Name() + " reaches released " + m_pControl->Name());
    else if (m_pControl->m_bClosed)
        Note(std::string(pszMethod) + " on " + Name() + " reaches closed " + m_pControl->Name());
}

// The one form of write's argument: a one-dimensional array of VARIANT, bounds 0 to 0, whose
// element is a BSTR.
bool ReadOneBstr(SAFEARRAY* psa, std::string& strText) {
    if (psa == nullptr) {
        Note("write: no array");
        return false;
    }
    VARTYPE vt = VT_EMPTY;
    LONG nLower = -1, nUpper = -1;
    // The checks run from left to right: the element type is read just for a one-dimensional
    // array, and vt is compared only after the type was read successfully.
    if (SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_VARIANT ||
        psa->cbElements != sizeof(VARIANT)) {
        Note("write: not a one-dimensional array of VARIANT");
        return false;
    }
    SafeArrayGetLBound(psa, 1, &nLower);
    SafeArrayGetUBound(psa, 1, &nUpper);
    // The bounds start at -1, so a bound that could not be read fails this test too. An array of
    // two elements from index 0 has bounds 0 and 1 and is noted as "(0 to 1)".
    if (nLower != 0 || nUpper != 0) {
        Note("write: not one element from index 0 (" + std::to_string(nLower) + " to " +
             std::to_string(nUpper) + ")");
        return false;
    }
    VARIANT* pElement = nullptr;
    if (FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&pElement)))) {
        Note("write: the array's data cannot be had");
        return false;
    }
    const bool bBstr = pElement->vt == VT_BSTR && pElement->bstrVal != nullptr;
    // The text is copied out while the array is locked; the array remains the caller's and is not
    // changed.
    if (bBstr)
        strText = Utf8OfBstr(pElement->bstrVal);
    else
        Note("write: the element is not a BSTR (type " + std::to_string(pElement->vt) + ")");
    SafeArrayUnaccessData(psa);
    return bBstr;
}

HRESULT XDocument::Write(SAFEARRAY* psa) {
    std::string strText;
    // ReadOneBstr has already noted what was wrong, so the refused write leaves just that note: no
    // entry in m_writes and no change to the text.
    if (!ReadOneBstr(psa, strText))
        return E_INVALIDARG;
    if (m_bClosed) {
        // As the browser does: a write after close starts a new document.
        m_bClosed = false;
        m_strText.clear();
        Log("  the write starts a new document");
    }
    // Each write stays a separate entry here, so a test can tell one long write from several short
    // ones, which the joined text does not show.
    m_writes.push_back(strText);
    m_strText += strText;
    Log("write " + OneLine(strText));
    return S_OK;
}

HRESULT XDocument::Close() {
    // Counted on each call, so closing twice gives 2, and the whole text is logged both times.
    ++m_nCloses;
    m_bClosed = true;
    Log("document " + OneLine(m_strText));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Links of the written page

std::string Lower(std::string s) {
    // ASCII letters alone are changed, one byte for one byte. The result has the same length as
    // the input, so a position found in the lower-case copy is valid in the original.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of attribute strName in the tag's text (after "<a"), quoted or not; empty when none.
bool AttributeOf(const std::string& strTag, const std::string& strName, std::string& strValue) {
    // Names are searched in the lower-case copy and values cut from the original, so HREF is found
    // and the case of its value kept. strName itself must be given in lower case.
    const std::string strLower = Lower(strTag);
    std::size_t nAt = 0;
    while ((nAt = strLower.find(strName, nAt)) != std::string::npos) {
        // A name counts only after white space: in " data-href='x' href='/p1'" the first "href"
        // follows a hyphen and is skipped. A match at position 0 is not accepted either, so the
        // tag text must include the space after "<a".
        const bool bStarts = nAt > 0 && (strLower[nAt - 1] == ' ' || strLower[nAt - 1] == '\t' ||
                                         strLower[nAt - 1] == '\n');
        std::size_t n = nAt + strName.size();
        while (n < strTag.size() && strTag[n] == ' ')
            ++n;
        // Blanks may stand before the equals sign. Without one this is a longer name or an
        // attribute with no value, and the search goes on behind it.
        if (!bStarts || n >= strTag.size() || strTag[n] != '=') {
            nAt += strName.size();
            continue;
        }
        ++n;
        while (n < strTag.size() && strTag[n] == ' ')
            ++n;
        if (n < strTag.size() && (strTag[n] == '\'' || strTag[n] == '"')) {
            // The value ends at the same kind of quote that opened it, so the other kind may occur
            // inside. If the closing quote is missing, the rest of the tag is taken.
            const std::size_t nEnd = strTag.find(strTag[n], n + 1);
            strValue =
                strTag.substr(n + 1, nEnd == std::string::npos ? std::string::npos : nEnd - n - 1);
        } else {
            std::size_t nEnd = n;
            while (nEnd < strTag.size() && strTag[nEnd] != ' ' && strTag[nEnd] != '>')
                ++nEnd;
            strValue = strTag.substr(n, nEnd - n);
        }
        return true;
    }
    return false;
}

// As the control reports a link of the blank page: "/p1" is "about:/p1"; a URL with a scheme is
// itself.
std::string UrlOfLink(const std::string& strHref) {
    const std::size_t nColon = strHref.find(':');
    const std::size_t nSlash = strHref.find('/');
    if (nColon != std::string::npos && (nSlash == std::string::npos || nColon < nSlash))
        return strHref;
    return "about:" + strHref;
}

std::vector<XLink> LinksOf(const std::string& strText) {
    std::vector<XLink> links;
    const std::string strLower = Lower(strText);
    std::size_t nAt = 0;
    while ((nAt = strLower.find("<a", nAt)) != std::string::npos) {
        const std::size_t nAfter = nAt + 2;
        // The blank after "<a" tells a link from other tags that start the same, such as "<abbr>".
        // An "<a>" with no attributes drops out here too.
        if (nAfter >= strLower.size() || (strLower[nAfter] != ' ' && strLower[nAfter] != '\t')) {
            nAt = nAfter;
            continue;
        }
        const std::size_t nEnd = strText.find('>', nAfter);
        // Starts at the blank itself, not behind it, because AttributeOf accepts a name only when
        // white space precedes it. A tag that is not closed runs to the end of the text.
        const std::string strTag =
            strText.substr(nAfter, nEnd == std::string::npos ? std::string::npos : nEnd - nAfter);
        XLink link;
        // An anchor without href is not a link and is left out; a missing target just leaves
        // strTarget empty.
        if (AttributeOf(strTag, "href", link.strHref)) {
            AttributeOf(strTag, "target", link.strTarget);
            link.strUrl = UrlOfLink(link.strHref);
            links.push_back(link);
        }
        nAt = nAfter;
    }
    return links;
}

// A target that names no frame of the page: the link asks for a window of its own.
bool AsksForNewWindow(const std::string& strTarget) {
    const std::string t = Lower(strTarget);
    // No target, or one of the three names for the page's own frames, stays in the window. Others,
    // "_blank" as well as a plain name like "main", ask for a new one, in upper or lower case.
    return !t.empty() && t != "_self" && t != "_top" && t != "_parent";
}

// ---------------------------------------------------------------------------------------------
// The control's work

LRESULT CALLBACK ControlWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive while the window is being created, and again once
    // DeactivateInPlace has cleared it; such messages go to the default procedure.
    XControl* pControl = reinterpret_cast<XControl*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (pControl != nullptr && message == kCompleteMessage) {
        // The result is not needed: a message left over from a navigation that was completed or
        // closed meanwhile finds none under way and does nothing.
        pControl->CompleteNavigation();
        return 0;
    }
    // Covers a window destroyed from outside, for instance along with its parent, so that the
    // control does not go on using a dead handle.
    if (pControl != nullptr && message == WM_DESTROY)
        pControl->m_hWnd = nullptr;
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool RegisterControlClass() {
    // Registered once per process, since a second registration of the same name would fail; the
    // outcome, good or bad, is remembered for later controls.
    static const bool bRegistered = [] {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ControlWindowProc;
        // The linker's symbol lies at the start of the module this code is linked into, which
        // makes its address that module's handle, in a DLL as in a program.
        wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExA(&wc) != 0;
    }();
    return bRegistered;
}

XControl::XControl()
    : XObject("control"), m_oleObject{OleObjectTable(), this, "IOleObject"},
      m_inPlace{InPlaceTable(), this, "IOleInPlaceObject"}, m_active{ActiveTable(), this,
                                                                     "IOleInPlaceActiveObject"},
      m_browser{BrowserTable(), this, "IWebBrowser2"}, m_container{ContainerTable(), this,
                                                                   "IConnectionPointContainer"},
      m_point{PointTable(), this, "IConnectionPoint"} {
    State().pNewest = this;
}

XFacet* XControl::Find(REFIID riid) {
    // IUnknown must give the same pointer whichever facet is asked, as COM callers compare it to
    // tell whether two interfaces belong to one object. It is therefore tied to this one facet.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleObject))
        return &m_oleObject;
    if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject))
        return &m_inPlace;
    if (IsEqualIID(riid, IID_IOleInPlaceActiveObject))
        return &m_active;
    // IDispatch means the browser interface, whose table begins with those of the other three.
    if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IWebBrowser) ||
        IsEqualIID(riid, IID_IWebBrowserApp) || IsEqualIID(riid, IID_IWebBrowser2))
        return &m_browser;
    if (IsEqualIID(riid, IID_IConnectionPointContainer))
        return &m_container;
    // The connection point is handed out by FindConnectionPoint only.
    if (IsEqualIID(riid, IID_IConnectionPoint))
        return &m_point;
    return nullptr;
}

void XControl::OnFinalRelease() {
    // Runs before the references below are dropped, because leaving the in-place state still calls
    // the site and the frame.
    if (m_bInPlace) {
        Note(Name() + " released while in place: it was never closed");
        DeactivateInPlace();
    }
    if (m_pSite)
        Note(Name() + " released while it holds its client site");
    // A view whose Unadvise was refused by an injected failure did its part, so the flag keeps it
    // from being noted.
    if (m_pSink && !m_bUnadviseAsked)
        Note(Name() + " released while an event sink is still advised");
    // Needed although the holders have destructors: the control is not freed, so those do not run,
    // and the view's objects would stay referenced.
    m_pSite.Reset();
    m_pSink.Reset();
    if (m_pDocument != nullptr) {
        XDocument* pDocument = m_pDocument;
        // The member is cleared before the release, so that nothing reached from there finds a
        // document that is on its way out.
        m_pDocument = nullptr;
        pDocument->Release();
    }
}

HRESULT XControl::SetClientSite(IOleClientSite* pSite) {
    // The old site is given back and the new one held; null just gives the old one back, which is
    // how a view takes its site away.
    m_pSite.Hold(pSite);
    return S_OK;
}

HRESULT XControl::CreateWindowIn(HWND hWndParent, const RECT& rc) {
    if (!RegisterControlClass())
        return E_FAIL;
    m_hWnd = CreateWindowExA(0, kWindowClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rc.left,
                             rc.top, rc.right - rc.left, rc.bottom - rc.top, hWndParent, nullptr,
                             reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr);
    if (m_hWnd == nullptr)
        return E_FAIL;
    // The window learns of its control only after creation has finished, so messages sent during
    // CreateWindowExA do not reach the control.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return S_OK;
}

// As a control that is activated in place: asks its site, takes the frame, makes its window
// and becomes the active object, which then sees the keys first.
HRESULT XControl::ActivateInPlace(IOleClientSite* pActiveSite, const RECT* pPosRect) {
    if (m_bInPlace)
        return S_OK;
    // The site passed with the verb is preferred; the one from SetClientSite is the fallback, and
    // with neither there is nobody to activate in.
    IOleClientSite* pSite = pActiveSite != nullptr ? pActiveSite : m_pSite.Get();
    if (pSite == nullptr)
        return E_UNEXPECTED;
    IOleInPlaceSite* pInPlaceSite = nullptr;
    if (FAILED(LogHostCall("IOleClientSite::QueryInterface IOleInPlaceSite",
                           pSite->lpVtbl->QueryInterface(pSite, IID_IOleInPlaceSite,
                                                         reinterpret_cast<void**>(&pInPlaceSite)))))
        return E_NOINTERFACE;
    // The query already added the reference, so it is taken over without another AddRef.
    m_pInPlaceSite.Take(pInPlaceSite);
    // Compared with S_OK instead of tested for failure, because a site says no with S_FALSE, which
    // is a success code.
    if (LogHostCall("IOleInPlaceSite::CanInPlaceActivate",
                    pInPlaceSite->lpVtbl->CanInPlaceActivate(pInPlaceSite)) != S_OK) {
        m_pInPlaceSite.Reset();
        return E_FAIL;
    }
    LogHostCall("IOleInPlaceSite::OnInPlaceActivate",
                pInPlaceSite->lpVtbl->OnInPlaceActivate(pInPlaceSite));
    HWND hWndParent = nullptr;
    IOleInPlaceFrame* pFrame = nullptr;
    IOleInPlaceUIWindow* pUiWindow = nullptr;
    RECT rcPos = {0, 0, 0, 0}, rcClip = {0, 0, 0, 0};
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof info;
    HRESULT hr = LogHostCall("IOleInPlaceSite::GetWindow",
                             pInPlaceSite->lpVtbl->GetWindow(pInPlaceSite, &hWndParent));
    if (SUCCEEDED(hr))
        hr = LogHostCall("IOleInPlaceSite::GetWindowContext",
                         pInPlaceSite->lpVtbl->GetWindowContext(pInPlaceSite, &pFrame, &pUiWindow,
                                                                &rcPos, &rcClip, &info));
    // Taken even when the call failed: the pointers are then null, or hold whatever the view did
    // hand out, and the failure path below gives that back.
    m_pFrame.Take(pFrame);
    m_pUiWindow.Take(pUiWindow);
    // A rectangle passed with the verb wins over the one from GetWindowContext, which is used when
    // the verb came without.
    if (SUCCEEDED(hr) && pPosRect != nullptr)
        rcPos = *pPosRect;
    if (SUCCEEDED(hr))
        hr = CreateWindowIn(hWndParent, rcPos);
    if (FAILED(hr)) {
        // The site was told of the activation above, so a failure after that point has to be
        // answered with the matching deactivation before its reference is dropped.
        LogHostCall("IOleInPlaceSite::OnInPlaceDeactivate",
                    pInPlaceSite->lpVtbl->OnInPlaceDeactivate(pInPlaceSite));
        m_pFrame.Reset();
        m_pUiWindow.Reset();
        m_pInPlaceSite.Reset();
        return hr;
    }
    // Set before the calls that follow, so that a DoVerb the view makes from inside them finds the
    // control in place and does not activate it twice.
    m_bInPlace = true;
    LogHostCall("IOleInPlaceSite::OnUIActivate", pInPlaceSite->lpVtbl->OnUIActivate(pInPlaceSite));
    // Passed without an extra reference, as an input argument is; a frame that keeps it adds its
    // own.
    IOleInPlaceActiveObject* pActive = reinterpret_cast<IOleInPlaceActiveObject*>(&m_active);
    if (m_pFrame)
        LogHostCall("IOleInPlaceFrame::SetActiveObject",
                    m_pFrame.Get()->lpVtbl->SetActiveObject(m_pFrame.Get(), pActive, L""));
    if (m_pUiWindow)
        LogHostCall("IOleInPlaceUIWindow::SetActiveObject",
                    m_pUiWindow.Get()->lpVtbl->SetActiveObject(m_pUiWindow.Get(), pActive, L""));
    m_bUiActive = true;
    return S_OK;
}

HRESULT XControl::DeactivateInPlace() {
    if (!m_bInPlace)
        return S_OK;
    // Cleared first, so that a Close or InPlaceDeactivate that the view calls from one of the
    // callbacks below returns at once.
    m_bInPlace = false;
    IOleInPlaceSite* pInPlaceSite = m_pInPlaceSite.Get();
    if (m_bUiActive) {
        m_bUiActive = false;
        // The frame is told to forget the active object while its reference is still held; the
        // reset comes at the end.
        if (m_pFrame)
            LogHostCall("IOleInPlaceFrame::SetActiveObject null",
                        m_pFrame.Get()->lpVtbl->SetActiveObject(m_pFrame.Get(), nullptr, nullptr));
        if (m_pUiWindow)
            LogHostCall(
                "IOleInPlaceUIWindow::SetActiveObject null",
                m_pUiWindow.Get()->lpVtbl->SetActiveObject(m_pUiWindow.Get(), nullptr, nullptr));
        LogHostCall("IOleInPlaceSite::OnUIDeactivate",
                    pInPlaceSite->lpVtbl->OnUIDeactivate(pInPlaceSite, FALSE));
    }
    if (m_hWnd != nullptr) {
        HWND hWnd = m_hWnd;
        // The member and the window's link to the control are cleared before DestroyWindow, so the
        // WM_DESTROY it sends no longer reaches the control, and GetWindow already answers that
        // there is none.
        m_hWnd = nullptr;
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        DestroyWindow(hWnd);
    }
    LogHostCall("IOleInPlaceSite::OnInPlaceDeactivate",
                pInPlaceSite->lpVtbl->OnInPlaceDeactivate(pInPlaceSite));
    m_pFrame.Reset();
    m_pUiWindow.Reset();
    // Last, because pInPlaceSite above is a plain copy of this pointer and relies on the reference
    // held here.
    m_pInPlaceSite.Reset();
    return S_OK;
}

// Closing ends the control's life as a control: out of place, and its document discarded. The
// client site and the event sink stay until the view gives them up.
HRESULT XControl::Close() {
    DeactivateInPlace();
    m_bClosed = true;
    // A navigation under way is dropped with the control; a completion message for it would find
    // nothing to complete.
    m_bNavigating = false;
    if (m_pDocument != nullptr) {
        XDocument* pDocument = m_pDocument;
        m_pDocument = nullptr;
        pDocument->Release();
    }
    return S_OK;
}

std::string TextOfVariant(const VARIANT* pv) {
    // One level of reference is followed, the form in which a caller may pass an optional
    // argument. Null, an empty VARIANT or another type gives an empty text.
    if (pv != nullptr && pv->vt == (VT_BYREF | VT_VARIANT))
        pv = pv->pvarVal;
    return pv != nullptr && pv->vt == VT_BSTR ? Utf8OfBstr(pv->bstrVal) : std::string();
}

std::vector<unsigned char> BytesOfVariant(const VARIANT* pv) {
    if (pv != nullptr && pv->vt == (VT_BYREF | VT_VARIANT))
        pv = pv->pvarVal;
    std::vector<unsigned char> bytes;
    void* pData = nullptr;
    if (pv != nullptr && pv->vt == (VT_ARRAY | VT_UI1) && pv->parray != nullptr &&
        SUCCEEDED(SafeArrayAccessData(pv->parray, &pData))) {
        const unsigned char* p = static_cast<const unsigned char*>(pData);
        // Takes the element count of the first bound as the number of bytes, which is right for a
        // one-dimensional array, the form of post data.
        bytes.assign(p, p + pv->parray->rgsabound[0].cElements);
        SafeArrayUnaccessData(pv->parray);
    }
    return bytes;
}

HRESULT XControl::Navigate(BSTR bstrUrl, VARIANT* pFlags, VARIANT* pFrame, VARIANT* pPostData,
                           VARIANT* pHeaders) {
    if (m_bClosed)
        return E_UNEXPECTED;
    const std::string strUrl = Utf8OfBstr(bstrUrl);
    // Recorded before the event, so NavigateCalls also lists a navigation that the view then
    // cancels. A call on a closed control, or one made to fail by a test, is not listed.
    m_navigates.push_back(strUrl);
    DWORD dwFlags = 0;
    // Flags of another type, or a missing argument, count as 0.
    if (pFlags != nullptr && pFlags->vt == VT_I4)
        dwFlags = static_cast<DWORD>(pFlags->lVal);
    // The event comes before Navigate returns, as the control's does.
    if (FireBeforeNavigate2(strUrl, dwFlags, TextOfVariant(pFrame), TextOfVariant(pHeaders), false,
                            BytesOfVariant(pPostData)))
        return S_OK;
    // Reached only when the event was not cancelled. A cancelled navigation answers S_OK as well,
    // so the caller learns of it through the event alone.
    StartNavigation(strUrl);
    return S_OK;
}

// The current document; none (and no failure) before the first navigation has completed.
HRESULT XControl::GetDocument(IDispatch** ppDisp) {
    // The caller's pointer was set to null by Browser_get_Document, so returning here gives S_OK
    // with no document.
    if (m_pDocument == nullptr)
        return S_OK;
    m_pDocument->AddRef();
    *ppDisp = m_pDocument->AsDispatch();
    return S_OK;
}

HRESULT XControl::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (pUnkSink == nullptr)
        return E_POINTER;
    // There is room for one sink; a second Advise is refused until the first was unadvised.
    if (m_pSink)
        return CONNECT_E_ADVISELIMIT;
    IDispatch* pSink = nullptr;
    if (FAILED(LogHostCall("sink QueryInterface DWebBrowserEvents2",
                           pUnkSink->lpVtbl->QueryInterface(pUnkSink, DIID_DWebBrowserEvents2,
                                                            reinterpret_cast<void**>(&pSink)))) &&
        FAILED(LogHostCall("sink QueryInterface IDispatch",
                           pUnkSink->lpVtbl->QueryInterface(pUnkSink, IID_IDispatch,
                                                            reinterpret_cast<void**>(&pSink)))))
        return CONNECT_E_CANNOTCONNECT;
    // Both queries hand over a counted reference, whichever of them succeeded, so it is taken
    // without another AddRef.
    m_pSink.Take(pSink);
    // The number of objects makes cookies differ between controls and keeps them from being 0.
    // After Reset, a class object and the control made by it are two objects, so Advise gives
    // 0x5702, logged by Unadvise as 22274.
    m_dwCookie = 0x5700 + static_cast<DWORD>(State().objects.size());
    *pdwCookie = m_dwCookie;
    return S_OK;
}

HRESULT XControl::Unadvise(DWORD dwCookie) {
    // A wrong cookie leaves the sink in place. A second Unadvise lands here as well, since the
    // first one emptied the holder.
    if (!m_pSink || dwCookie != m_dwCookie) {
        Note("Unadvise with a cookie that " + Name() +
             " did not give: " + std::to_string(dwCookie));
        return CONNECT_E_NOCONNECTION;
    }
    m_pSink.Reset();
    m_dwCookie = 0;
    return S_OK;
}

// One self-reference and one on the sink for the length of the call.
HRESULT XControl::Fire(DISPID dispid, DISPPARAMS& params) {
    // With no sink the event has no effect, and what the caller preset in its arguments, such as
    // Cancel, stays as it was.
    if (!m_pSink) {
        Log("  nobody listens");
        return S_OK;
    }
    AddRef();
    XHostRef<IDispatch> pSink;
    // A second holder, because a handler may call Unadvise, which empties m_pSink while Invoke is
    // still running in the sink.
    pSink.Hold(m_pSink.Get());
    const HRESULT hr =
        pSink.Get()->lpVtbl->Invoke(pSink.Get(), dispid, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        Log("  the sink answers " + Hex(hr));
    pSink.Reset();
    // May be the last reference if the handler let go of the control; the final release then runs
    // here, after the sink has returned.
    Release();
    return hr;
}

// A BSTR argument inside a VARIANT that the event passes by reference, as the control does.
struct XByRefText {
    explicit XByRefText(const std::string& s) {
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(Widen(s).c_str());
        VariantInit(&arg);
        arg.vt = VT_BYREF | VT_VARIANT;
        // The argument points into this very object, so it must stay where it is until the event
        // has returned; that is why copying is ruled out.
        arg.pvarVal = &value;
    }
    ~XByRefText() { VariantClear(&value); }
    XByRefText(const XByRefText&) = delete;
    XByRefText& operator=(const XByRefText&) = delete;
    VARIANT value;
    VARIANT arg;
};

bool XControl::FireBeforeNavigate2(const std::string& strUrl, DWORD dwFlags,
                                   const std::string& strFrame, const std::string& strHeaders,
                                   bool bCancelBefore, const std::vector<unsigned char>& postData) {
    // These own the texts. The VARIANTs copied into args merely point to them, so args itself is
    // not cleared afterwards.
    XByRefText url(strUrl), frame(strFrame), headers(strHeaders);
    VARIANT flagsValue, postValue;
    VariantInit(&flagsValue);
    flagsValue.vt = VT_I4;
    flagsValue.lVal = static_cast<LONG>(dwFlags);
    // Without post data this stays VT_EMPTY, and the handler gets a reference to an empty VARIANT
    // instead of a null pointer.
    VariantInit(&postValue);
    if (!postData.empty()) {
        postValue.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(postData.size()));
        void* pData = nullptr;
        if (postValue.parray != nullptr &&
            SUCCEEDED(SafeArrayAccessData(postValue.parray, &pData))) {
            std::memcpy(pData, postData.data(), postData.size());
            SafeArrayUnaccessData(postValue.parray);
            // The type is set last, once the bytes are in. If the data could not be reached, the
            // handler sees an empty VARIANT, and the array is destroyed by hand further down.
            postValue.vt = VT_ARRAY | VT_UI1;
        }
    }
    VARIANT_BOOL bCancel = bCancelBefore ? VARIANT_TRUE : VARIANT_FALSE;
    // The arguments last to first, as IDispatch::Invoke takes them.
    VARIANT args[7];
    for (VARIANT& v : args)
        VariantInit(&v);
    args[0].vt = VT_BYREF | VT_BOOL;
    // Cancel goes in with the caller's preset and comes back through the same variable, so a
    // handler that leaves it alone leaves the preset in force.
    args[0].pboolVal = &bCancel;
    args[1] = headers.arg;
    args[2].vt = VT_BYREF | VT_VARIANT;
    args[2].pvarVal = &postValue;
    args[3] = frame.arg;
    args[4].vt = VT_BYREF | VT_VARIANT;
    args[4].pvarVal = &flagsValue;
    args[5] = url.arg;
    args[6].vt = VT_DISPATCH;
    // Lent for the call without a reference, which is another reason why these arguments are not
    // cleared.
    args[6].pdispVal = AsDispatch();
    DISPPARAMS params = {args, nullptr, 7, 0};
    Log("event BeforeNavigate2 " + OneLine(strUrl) +
        (strFrame.empty() ? "" : " frame " + strFrame));
    Fire(DISPID_BEFORENAVIGATE2, params);
    const bool bCancelled = bCancel != VARIANT_FALSE;
    // VARIANT_TRUE is -1. A handler that stores 1 cancels all the same, since anything but 0 does,
    // but the value is noted.
    if (bCancel != VARIANT_FALSE && bCancel != VARIANT_TRUE)
        Note("BeforeNavigate2: Cancel came back as " + std::to_string(bCancel));
    Log(std::string("  ") + (bCancelled ? "cancelled: " : "goes ahead: ") + OneLine(strUrl));
    // VariantClear destroys the array along with the VARIANT; the other branch is for an array
    // that was made but not handed over under its type.
    if (postValue.vt == (VT_ARRAY | VT_UI1))
        VariantClear(&postValue);
    else if (postValue.parray != nullptr)
        SafeArrayDestroy(postValue.parray);
    return bCancelled;
}

void XControl::FireUrlEvent(DISPID dispid, const char* pszEvent, const std::string& strUrl) {
    XByRefText url(strUrl);
    VARIANT args[2];
    VariantInit(&args[1]);
    args[0] = url.arg;
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = AsDispatch();
    DISPPARAMS params = {args, nullptr, 2, 0};
    Log(std::string("event ") + pszEvent + " " + OneLine(strUrl));
    Fire(dispid, params);
}

void XControl::FireStatusTextChange(const std::string& strText) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(Widen(strText).c_str());
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    Log("event StatusTextChange " + OneLine(strText));
    Fire(DISPID_STATUSTEXTCHANGE, params);
    // The text is passed by value, so it still belongs to the caller of Invoke and is freed here.
    VariantClear(&arg);
}

// NewWindow2 (ppDisp, Cancel) or NewWindow3 (ppDisp, Cancel, dwFlags, URL context, URL).
XNewWindow XControl::FireNewWindow(bool bThree, const std::string& strUrl) {
    IDispatch* pWindow = nullptr;
    VARIANT_BOOL bCancel = VARIANT_FALSE;
    VARIANT args[5];
    for (VARIANT& v : args)
        VariantInit(&v);
    // Counting from the end serves both events, as arguments run last to first. With n = 5 the
    // window is args[4] and Cancel args[3]; with n = 2 they are args[1] and args[0].
    const int n = bThree ? 5 : 2;
    args[n - 1].vt = VT_BYREF | VT_DISPATCH;
    args[n - 1].ppdispVal = &pWindow;
    args[n - 2].vt = VT_BYREF | VT_BOOL;
    args[n - 2].pboolVal = &bCancel;
    if (bThree) {
        args[2].vt = VT_I4;
        args[2].lVal = 0x6; // NWMF_USERINITED | NWMF_FIRST
        args[1].vt = VT_BSTR;
        // The page the request comes from; empty when the control has no document.
        args[1].bstrVal = SysAllocString(Widen(m_pDocument ? m_pDocument->m_strUrl : "").c_str());
        args[0].vt = VT_BSTR;
        args[0].bstrVal = SysAllocString(Widen(strUrl).c_str());
    }
    DISPPARAMS params = {args, nullptr, static_cast<UINT>(n), 0};
    Log(std::string("event ") + (bThree ? "NewWindow3 " + OneLine(strUrl) : "NewWindow2"));
    Fire(bThree ? DISPID_NEWWINDOW3 : DISPID_NEWWINDOW2, params);
    if (bThree) {
        VariantClear(&args[1]);
        VariantClear(&args[0]);
    }
    // Read before the window is released, since the result reports whether one was supplied, not
    // the pointer itself.
    const XNewWindow result = {bCancel != VARIANT_FALSE, pWindow != nullptr};
    if (pWindow != nullptr) {
        Log("  a window was supplied");
        // A window put into the out argument comes with a reference for the control, which has no
        // use for it and gives it back.
        pWindow->lpVtbl->Release(pWindow);
    }
    Log(std::string("  ") + (result.bCancel ? "cancelled" : "not cancelled"));
    return result;
}

void XControl::StartNavigation(const std::string& strUrl) {
    if (_strnicmp(strUrl.c_str(), "mailto:", 7) == 0) {
        // The control hands it on and stays on its page.
        Log("mail program gets " + OneLine(strUrl));
        return;
    }
    m_bNavigating = true;
    // One navigation is kept at a time. If a second starts before the first completes, its URL
    // replaces the first, the next completion serves it, and a message posted for the other finds
    // nothing to do.
    m_strNavigation = strUrl;
    // Without a window there is nowhere to post to, so the navigation then stays under way until a
    // test calls CompleteNavigation.
    if (State().bCompletesByItself && m_hWnd != nullptr)
        PostMessageA(m_hWnd, kCompleteMessage, 0, 0);
}

bool XControl::CompleteNavigation() {
    // The second test is needed too: a handler of BeforeNavigate2 may close the control, after
    // which StartNavigation still marks a navigation as under way.
    if (!m_bNavigating || m_bClosed)
        return false;
    // Cleared before the events, so that a handler can start a new navigation from them without
    // this function wiping it out.
    m_bNavigating = false;
    XDocument* pOld = m_pDocument;
    // The new document is in place before the old one is released and before the events, so a
    // handler that asks for the document gets the new one.
    m_pDocument = new XDocument(this, m_strNavigation);
    if (pOld != nullptr)
        pOld->Release();
    // Keeps the control referenced across the two events and the hook, as a handler may drop the
    // view's last reference in either event.
    AddRef();
    FireUrlEvent(DISPID_NAVIGATECOMPLETE2, "NavigateComplete2", m_strNavigation);
    FireUrlEvent(DISPID_DOCUMENTCOMPLETE, "DocumentComplete", m_strNavigation);
    if (State().pfnDocumentComplete != nullptr && !IsReleased())
        State().pfnDocumentComplete();
    Release();
    return true;
}

bool XControl::Click(const std::string& strHref) {
    // The links are copied before an event is fired, so a handler that replaces or discards the
    // document does not disturb the loop.
    const std::vector<XLink> links = LinksOf(m_pDocument != nullptr ? m_pDocument->m_strText : "");
    for (const XLink& link : links) {
        if (link.strHref != strHref)
            continue;
        Log("click " + OneLine(strHref));
        // Several steps may follow a handler that releases the control; this puts off the final
        // release until the click is done.
        AddRef();
        if (AsksForNewWindow(link.strTarget)) {
            const XNewWindow two = FireNewWindow(false, link.strUrl);
            // A NewWindow2 that was cancelled settles the matter, and NewWindow3 is not fired.
            const XNewWindow three = two.bCancel ? two : FireNewWindow(true, link.strUrl);
            if (!three.bCancel && !three.bWindowSupplied)
                Log("new window of the control's own for " + OneLine(link.strUrl));
        } else if (!FireBeforeNavigate2(link.strUrl, 0, "", "", false)) {
            StartNavigation(link.strUrl);
        }
        Release();
        return true;
    }
    // Matched against the href as written in the page, not the reported URL: a link "/p1" is
    // clicked with "/p1", not "about:/p1". With no document there are no links, and this note
    // follows as well.
    Note("click on a link that the document does not have: " + strHref);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The API

void Reset() {
    XState& s = State();
    s.calls.clear();
    s.notes.clear();
    s.failures.clear();
    // Forgets the pointers without releasing or deleting the objects. Numbering starts again at
    // #1, so a late call into an old object is noted under a name that a new object may carry too.
    s.objects.clear();
    s.nextIds.clear();
    s.pNewest = nullptr;
    s.pNewestDocument = nullptr;
    s.bCompletesByItself = false;
    s.nTakenKey = 0;
    s.nHostRefs = 0;
    s.hostObjects.clear();
}

void SetCompletesByItself(bool bByItself) {
    State().bCompletesByItself = bByItself;
}

void SetDocumentCompleteHook(void (*pfn)()) {
    State().pfnDocumentComplete = pfn;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_WebBrowser))
        return CLASS_E_CLASSNOTAVAILABLE;
    // A class object is made for each request, so its number in the log counts the requests that
    // got this far.
    XClassObject* pClass = new XClassObject;
    XFacet* pFacet = pClass->Find(riid);
    if (pFacet != nullptr) {
        pClass->AddRef();
        *ppv = pFacet;
    }
    // Drops the creator's reference; when the interface was not found, this is the final release.
    pClass->Release();
    return pFacet != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    IClassFactory* pFactory = nullptr;
    HRESULT hr =
        GetClassObject(CLSID_WebBrowser, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr))
        return hr;
    hr = pFactory->lpVtbl->CreateInstance(pFactory, pUnkOuter, riid, ppv);
    // The factory is needed just for the one call, so the class object is normally logged as
    // released before the caller sees its control.
    pFactory->lpVtbl->Release(pFactory);
    return hr;
}

bool HasLiveObjects() {
    return LiveObjects() > 0;
}

void FailCall(const std::string& strCall, HRESULT hr) {
    State().failures[strCall] = hr;
}

HRESULT InjectedFailure(const std::string& strCall) {
    // Looked up with find, because the index operator would add an entry for each name asked
    // about.
    const auto it = State().failures.find(strCall);
    return it != State().failures.end() ? it->second : S_OK;
}

void TakeKey(UINT nVirtualKey) {
    State().nTakenKey = nVirtualKey;
}

namespace {

XControl* Newest() {
    XControl* p = State().pNewest;
    if (p == nullptr)
        Note("an event was asked for, but no control was ever made");
    return p;
}

} // namespace

bool FireBeforeNavigate2(const std::string& strUrl, bool bCancelBefore,
                         const std::string& strFrame) {
    XControl* p = Newest();
    return p != nullptr && p->FireBeforeNavigate2(strUrl, 0, strFrame, "", bCancelBefore);
}

void FireNavigateComplete2(const std::string& strUrl) {
    if (XControl* p = Newest())
        p->FireUrlEvent(DISPID_NAVIGATECOMPLETE2, "NavigateComplete2", strUrl);
}

void FireDocumentComplete(const std::string& strUrl) {
    if (XControl* p = Newest())
        p->FireUrlEvent(DISPID_DOCUMENTCOMPLETE, "DocumentComplete", strUrl);
}

void FireStatusTextChange(const std::string& strText) {
    if (XControl* p = Newest())
        p->FireStatusTextChange(strText);
}

XNewWindow FireNewWindow2() {
    XControl* p = Newest();
    return p != nullptr ? p->FireNewWindow(false, "") : XNewWindow{false, false};
}

XNewWindow FireNewWindow3(const std::string& strUrl) {
    XControl* p = Newest();
    return p != nullptr ? p->FireNewWindow(true, strUrl) : XNewWindow{false, false};
}

bool CompleteNavigation() {
    XControl* p = Newest();
    return p != nullptr && p->CompleteNavigation();
}

bool Click(const std::string& strHref) {
    XControl* p = Newest();
    return p != nullptr && p->Click(strHref);
}

std::vector<XLink> Links() {
    // Read directly from the state instead of through Newest, so asking for links before a control
    // exists gives an empty list and leaves no note.
    XControl* p = State().pNewest;
    return p != nullptr && p->m_pDocument != nullptr ? LinksOf(p->m_pDocument->m_strText)
                                                     : std::vector<XLink>();
}

std::vector<std::string> Calls() {
    return State().calls;
}

std::vector<std::string> Notes() {
    return State().notes;
}

void Note(const std::string& strNote) {
    State().notes.push_back(strNote);
    // Notes appear in the log as well, which shows where among the calls they arose; the log entry
    // is kept to one line, while Notes returns the text unchanged.
    Log("note " + OneLine(strNote));
}

void Log(const std::string& strLine) {
    State().calls.push_back(strLine);
    // Written as it is, so callers pass texts that may hold line breaks through OneLine first.
    AppendToLogFile(strLine);
}

namespace {

const XDocument* NewestDocument() {
    // The last document made. It stays readable after Close has discarded it, so a test can still
    // check what the view wrote.
    return State().pNewestDocument;
}

} // namespace

std::vector<std::string> DocumentWrites() {
    const XDocument* p = NewestDocument();
    return p != nullptr ? p->m_writes : std::vector<std::string>();
}

std::string DocumentText() {
    const XDocument* p = NewestDocument();
    return p != nullptr ? p->m_strText : std::string();
}

int DocumentCloses() {
    const XDocument* p = NewestDocument();
    return p != nullptr ? p->m_nCloses : 0;
}

HWND ControlWindow() {
    const XControl* p = State().pNewest;
    return p != nullptr ? p->m_hWnd : nullptr;
}

std::vector<std::string> NavigateCalls() {
    const XControl* p = State().pNewest;
    return p != nullptr ? p->m_navigates : std::vector<std::string>();
}

std::vector<XObjectCount> Objects() {
    std::vector<XObjectCount> counts;
    for (const XObject* p : State().objects)
        counts.push_back(p->Count());
    return counts;
}

int LiveObjects() {
    int n = 0;
    for (const XObject* p : State().objects)
        if (!p->IsReleased())
            ++n;
    return n;
}

int HostReferences() {
    return State().nHostRefs;
}

std::vector<const void*> HostObjects() {
    return State().hostObjects;
}

std::string Summary() {
    std::string strAlive;
    for (const XObject* p : State().objects)
        if (!p->IsReleased())
            strAlive += " " + p->Name();
    // One live control and nothing else gives "alive: 1 objects (control #1); references held on
    // the host: 0; notes: 0". The substr drops the blank in front of the first name.
    return "alive: " + std::to_string(LiveObjects()) + " objects" +
           (strAlive.empty() ? "" : " (" + strAlive.substr(1) + ")") +
           "; references held on the host: " + std::to_string(HostReferences()) +
           "; notes: " + std::to_string(State().notes.size());
}

} // namespace standin

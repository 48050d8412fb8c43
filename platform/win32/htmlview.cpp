// CHtmlView on Win32: the WebBrowser control, hosted in place in the view's window.
//
// The view is the control's client site, in-place site and (through a small second object) its
// in-place frame; the DWebBrowserEvents2 events arrive at the site's IDispatch through the
// control's connection point and become the view's virtual handlers. Every interface pointer is
// held by an owning wrapper, and all of them are released when the view's window is destroyed.
#include "platform/htmlview.h"
#include "platform/htmlcontrol.h"
#include "platform/win32/winstate.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtml.h>
#include <ocidl.h>
#include <oleidl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One reference to a COM object; released when the wrapper goes or is reset.
template <typename T> class XComPtr {
  public:
    XComPtr() : m_p(nullptr) {}
    ~XComPtr() { Reset(); }
    XComPtr(const XComPtr&) = delete;
    XComPtr& operator=(const XComPtr&) = delete;

    void Reset(T* p = nullptr) {
        if (p != nullptr)
            p->AddRef();
        if (m_p != nullptr)
            m_p->Release();
        m_p = p;
    }
    // For calls that hand out a reference: the wrapper takes it.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T* m_p;
};

// A BSTR that frees itself.
class XBstr {
  public:
    explicit XBstr(const char* psz) : m_bstr(nullptr) {
        const int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
        if (n <= 0)
            return;
        std::vector<WCHAR> wide(static_cast<std::size_t>(n));
        if (MultiByteToWideChar(CP_ACP, 0, psz, -1, wide.data(), n) <= 0)
            return;
        m_bstr = SysAllocString(wide.data());
    }
    ~XBstr() { SysFreeString(m_bstr); }
    XBstr(const XBstr&) = delete;
    XBstr& operator=(const XBstr&) = delete;
    BSTR Get() const { return m_bstr; }

  private:
    BSTR m_bstr;
};

// Texts reach the view in the system's 8-bit code page, as its other texts are.
std::string Narrow(const WCHAR* pText, int nUnits) {
    if (pText == nullptr || nUnits == 0)
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, pText, nUnits, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, pText, nUnits, &s[0], n, nullptr, nullptr) <= 0)
        return std::string();
    return s;
}

std::string NarrowBstr(BSTR bstr) {
    return Narrow(bstr, static_cast<int>(SysStringLen(bstr)));
}

// The value behind an event argument, which the control passes by reference or by value.
const VARIANT& Deref(const VARIANT& v) {
    return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr ? *v.pvarVal : v;
}

std::string TextOf(const VARIANT& v) {
    const VARIANT& value = Deref(v);
    return value.vt == VT_BSTR ? NarrowBstr(value.bstrVal) : std::string();
}

std::vector<unsigned char> BytesOf(const VARIANT& v) {
    const VARIANT& value = Deref(v);
    std::vector<unsigned char> bytes;
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr)
        return bytes;
    void* pData = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(value.parray, &pData))) {
        const ULONG cb = value.parray->rgsabound[0].cElements;
        bytes.assign(static_cast<unsigned char*>(pData), static_cast<unsigned char*>(pData) + cb);
        SafeArrayUnaccessData(value.parray); // fails only for an array not accessed just now
    }
    return bytes;
}

bool InitializeOle() {
    static const bool bReady = SUCCEEDED(OleInitialize(nullptr));
    return bReady;
}

// The control's document: writes go in as a one-element safe array of one BSTR.
class XMshtmlDocument : public XCountedHtmlDocument {
  public:
    explicit XMshtmlDocument(IHTMLDocument2* pDoc) { m_pDoc.Reset(pDoc); }

    // The caller keeps its string: the array gets a copy, which its destruction frees.
    void write(BSTR bstrText) override {
        if (bstrText == nullptr)
            return;
        SAFEARRAY* pArray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (pArray == nullptr)
            return;
        VARIANT* pElement = nullptr;
        bool bFilled = false;
        if (SUCCEEDED(SafeArrayAccessData(pArray, reinterpret_cast<void**>(&pElement)))) {
            pElement->vt = VT_BSTR;
            pElement->bstrVal = SysAllocStringLen(bstrText, SysStringLen(bstrText));
            bFilled = pElement->bstrVal != nullptr;
            SafeArrayUnaccessData(pArray);
        }
        // The document's write and close report nothing to the caller, as the control's own
        // do not to a page: a text that cannot be written is not shown.
        if (bFilled)
            m_pDoc->write(pArray);
        SafeArrayDestroy(pArray); // fails only for a locked array, which this one is not
    }

    void close() override { m_pDoc->close(); }

  private:
    ~XMshtmlDocument() override = default;

    XComPtr<IHTMLDocument2> m_pDoc;
};

class XSite;
class XFrame;

} // namespace

struct XHtmlControl : XHtmlControlBase {
    explicit XHtmlControl(CHtmlView* pOwner);
    ~XHtmlControl() override;

    HWND hWndControl = nullptr;
    XComPtr<IOleObject> pObject;
    XComPtr<IOleInPlaceObject> pInPlace;
    XComPtr<IOleInPlaceActiveObject> pActive;
    XComPtr<IWebBrowser2> pBrowser;
    XComPtr<IConnectionPoint> pEvents;
    DWORD dwEventsCookie = 0;
    XSite* pSite = nullptr;
    XFrame* pFrame = nullptr;
};

namespace {

std::vector<XHtmlControl*>& LiveControls() {
    static std::vector<XHtmlControl*> controls;
    return controls;
}

} // namespace

// A control is live, for the keyboard's accelerators, from its making to its deleting.
XHtmlControl::XHtmlControl(CHtmlView* pOwner) : XHtmlControlBase(pOwner) {
    LiveControls().push_back(this);
}

XHtmlControl::~XHtmlControl() {
    auto& live = LiveControls();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

namespace {

// The COM objects' shared reference count.
class XRefCounted {
  public:
    ULONG AddRefImpl() { return ++m_nRefs; }
    ULONG ReleaseImpl() {
        const ULONG nRefs = --m_nRefs;
        if (nRefs == 0)
            delete this;
        return nRefs;
    }
    virtual ~XRefCounted() = default;

  private:
    ULONG m_nRefs = 1;
};

HWND TopLevelOf(HWND hWnd) {
    return GetAncestor(hWnd, GA_ROOT);
}

// The in-place frame: the dialog around the view. It offers no menus, tools or status bar.
class XFrame : public IOleInPlaceFrame, public XRefCounted {
  public:
    explicit XFrame(XHtmlControl* pControl) : m_pControl(pControl) {}
    void Disconnect() { m_pControl = nullptr; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow ||
            riid == IID_IOleInPlaceFrame) {
            *ppv = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP GetWindow(HWND* phwnd) override {
        if (m_pControl == nullptr || m_pControl->pView->m_hWnd == nullptr)
            return E_FAIL;
        *phwnd = TopLevelOf(m_pControl->pView->m_hWnd);
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return OLE_E_INVALIDRECT; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* pActive, LPCOLESTR) override {
        if (m_pControl != nullptr)
            m_pControl->pActive.Reset(pActive);
        return S_OK;
    }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  private:
    XHtmlControl* m_pControl;
};

void RaiseBeforeNavigate2(XHtmlControl* pControl, DISPPARAMS* pParams) {
    if (pParams->cArgs < 7 || pParams->rgvarg[0].vt != (VT_BYREF | VT_BOOL))
        return;
    const VARIANT* args = pParams->rgvarg; // the last argument first
    const std::string strUrl = TextOf(args[5]);
    const VARIANT& flags = Deref(args[4]);
    const DWORD dwFlags = flags.vt == VT_I4 ? static_cast<DWORD>(flags.lVal) : 0;
    const std::string strFrame = TextOf(args[3]);
    const std::vector<unsigned char> postedData = BytesOf(args[2]);
    const std::string strHeaders = TextOf(args[1]);
    VARIANT_BOOL* pCancel = args[0].pboolVal;
    BOOL bCancel = *pCancel != VARIANT_FALSE ? TRUE : FALSE;
    XCallOut callOut(pControl);
    pControl->pView->OnBeforeNavigate2(strUrl.c_str(), dwFlags, strFrame.c_str(), postedData,
                                       strHeaders.c_str(), &bCancel);
    *pCancel = bCancel ? VARIANT_TRUE : VARIANT_FALSE;
}

void RaiseNavigateComplete2(XHtmlControl* pControl, DISPPARAMS* pParams) {
    if (pParams->cArgs < 2)
        return;
    const std::string strUrl = TextOf(pParams->rgvarg[0]);
    XCallOut callOut(pControl);
    pControl->pView->OnNavigateComplete2(strUrl.c_str());
}

void RaiseStatusTextChange(XHtmlControl* pControl, DISPPARAMS* pParams) {
    if (pParams->cArgs < 1)
        return;
    const std::string strText = TextOf(pParams->rgvarg[0]);
    XCallOut callOut(pControl);
    pControl->pView->OnStatusTextChange(strText.c_str());
}

void RaiseNewWindow2(XHtmlControl* pControl, DISPPARAMS* pParams) {
    if (pParams->cArgs < 2 || pParams->rgvarg[0].vt != (VT_BYREF | VT_BOOL) ||
        pParams->rgvarg[1].vt != (VT_BYREF | VT_DISPATCH))
        return;
    VARIANT_BOOL* pCancel = pParams->rgvarg[0].pboolVal;
    BOOL bCancel = *pCancel != VARIANT_FALSE ? TRUE : FALSE;
    XCallOut callOut(pControl);
    pControl->pView->OnNewWindow2(reinterpret_cast<void**>(pParams->rgvarg[1].ppdispVal), &bCancel);
    *pCancel = bCancel ? VARIANT_TRUE : VARIANT_FALSE;
}

// The client site and in-place site of the control, and the sink of its events.
class XSite : public IOleClientSite, public IOleInPlaceSite, public IDispatch, public XRefCounted {
  public:
    explicit XSite(XHtmlControl* pControl) : m_pControl(pControl) {}
    void Disconnect() { m_pControl = nullptr; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2)
            *ppv = static_cast<IDispatch*>(this);
        else
            *ppv = nullptr;
        if (*ppv == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    // IOleClientSite: the control lives only in the view; nothing is saved or linked.
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** ppmk) override {
        *ppmk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** ppContainer) override {
        *ppContainer = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleInPlaceSite: in place in the view's window, filling its client area.
    STDMETHODIMP GetWindow(HWND* phwnd) override {
        if (m_pControl == nullptr || m_pControl->pView->m_hWnd == nullptr)
            return E_FAIL;
        *phwnd = m_pControl->pView->m_hWnd;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP CanInPlaceActivate() override { return m_pControl != nullptr ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                  LPRECT lprcPosRect, LPRECT lprcClipRect,
                                  LPOLEINPLACEFRAMEINFO lpFrameInfo) override {
        *ppFrame = nullptr;
        *ppDoc = nullptr;
        if (m_pControl == nullptr || m_pControl->pFrame == nullptr)
            return E_FAIL;
        m_pControl->pFrame->AddRef();
        *ppFrame = m_pControl->pFrame;
        m_pControl->pView->GetClientRect(lprcPosRect);
        *lprcClipRect = *lprcPosRect;
        lpFrameInfo->fMDIApp = FALSE;
        lpFrameInfo->hwndFrame = TopLevelOf(m_pControl->pView->m_hWnd);
        lpFrameInfo->haccel = nullptr;
        lpFrameInfo->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT lprcPosRect) override {
        // The control asked for the rectangle: what it makes of it is its own.
        if (m_pControl != nullptr && m_pControl->pInPlace)
            m_pControl->pInPlace->SetObjectRects(lprcPosRect, lprcPosRect);
        return S_OK;
    }

    // IDispatch as DWebBrowserEvents2: the events the view turns into its handlers.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                        EXCEPINFO*, UINT*) override {
        if (m_pControl == nullptr || pDispParams == nullptr)
            return S_OK;
        switch (dispIdMember) {
        case DISPID_BEFORENAVIGATE2:
            RaiseBeforeNavigate2(m_pControl, pDispParams);
            break;
        case DISPID_NAVIGATECOMPLETE2:
            RaiseNavigateComplete2(m_pControl, pDispParams);
            break;
        case DISPID_STATUSTEXTCHANGE:
            RaiseStatusTextChange(m_pControl, pDispParams);
            break;
        case DISPID_NEWWINDOW2:
            RaiseNewWindow2(m_pControl, pDispParams);
            break;
        default:
            break; // every other event: nothing, as the base view does
        }
        return S_OK;
    }

  private:
    XHtmlControl* m_pControl;
};

// Takes the control out of place and lets go of every interface; the sites learn that the view
// is gone, so that late calls from the control find nothing. What the control answers to being
// taken down is not looked at: each interface is let go in any case, and nothing is left for the
// view to do about a control that did not close cleanly.
void ReleaseControl(XHtmlControl*& pControl) {
    if (pControl == nullptr)
        return;
    XHtmlControl* p = pControl;
    pControl = nullptr;
    if (p->pEvents) {
        p->pEvents->Unadvise(p->dwEventsCookie);
        p->pEvents.Reset();
    }
    p->pActive.Reset();
    if (p->pInPlace)
        p->pInPlace->InPlaceDeactivate();
    if (p->pObject) {
        p->pObject->Close(OLECLOSE_NOSAVE);
        p->pObject->SetClientSite(nullptr);
    }
    p->pBrowser.Reset();
    p->pInPlace.Reset();
    p->pObject.Reset();
    if (p->pSite != nullptr) {
        p->pSite->Disconnect();
        p->pSite->Release();
        p->pSite = nullptr;
    }
    if (p->pFrame != nullptr) {
        p->pFrame->Disconnect();
        p->pFrame->Release();
        p->pFrame = nullptr;
    }
    p->DeleteWhenUnused();
}

// The control, in place in the view's window; false when it cannot be had, which is the case
// wherever no browser engine is installed.
bool CreateControl(XHtmlControl& control, HWND hWndView) {
    if (!InitializeOle())
        return false;
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                control.pObject.OutVoid())))
        return false;
    control.pSite = new XSite(&control);
    control.pFrame = new XFrame(&control);
    if (FAILED(control.pObject->SetClientSite(control.pSite)))
        return false;
    RECT rc;
    if (!GetClientRect(hWndView, &rc))
        return false;
    if (FAILED(control.pObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, control.pSite, 0,
                                       hWndView, &rc)))
        return false;
    if (FAILED(control.pObject->QueryInterface(IID_IWebBrowser2, control.pBrowser.OutVoid())) ||
        FAILED(
            control.pObject->QueryInterface(IID_IOleInPlaceObject, control.pInPlace.OutVoid())) ||
        FAILED(control.pInPlace->GetWindow(&control.hWndControl)))
        return false;
    XComPtr<IConnectionPointContainer> pContainer;
    if (FAILED(
            control.pObject->QueryInterface(IID_IConnectionPointContainer, pContainer.OutVoid())) ||
        FAILED(pContainer->FindConnectionPoint(DIID_DWebBrowserEvents2, control.pEvents.Out())) ||
        FAILED(control.pEvents->Advise(static_cast<IDispatch*>(control.pSite),
                                       &control.dwEventsCookie))) {
        control.pEvents.Reset();
        return false;
    }
    return true;
}

bool IsInside(HWND hWnd, HWND hAncestor) {
    return hWnd == hAncestor || IsChild(hAncestor, hWnd);
}

} // namespace

bool XPreTranslateMessage(MSG* pMsg) {
    if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST)
        return false;
    for (XHtmlControl* pControl : LiveControls())
        if (!pControl->bReleased && pControl->pActive && pControl->hWndControl != nullptr &&
            IsInside(pMsg->hwnd, pControl->hWndControl))
            return pControl->pActive->TranslateAccelerator(pMsg) == S_OK;
    return false;
}

CHtmlView::CHtmlView() : m_pBrowserApp(nullptr) {}

CHtmlView::~CHtmlView() {
    m_wndBrowser.m_hWnd = nullptr; // the control's own window: it goes with the control
    ReleaseControl(m_pBrowserApp);
}

BOOL CHtmlView::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, UINT nID, void* /*pContext*/) {
    if (m_hWnd != nullptr)
        return FALSE;
    if (!CreateEx(0, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top,
                  pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr, nID))
        return FALSE;
    m_pBrowserApp = new XHtmlControl(this);
    if (!CreateControl(*m_pBrowserApp, m_hWnd)) {
        ReleaseControl(m_pBrowserApp);
        DestroyWindow();
        return FALSE;
    }
    m_wndBrowser.m_hWnd = m_pBrowserApp->hWndControl;
    // The window's first size came before the control: the view fits the control now (the
    // message's answer says nothing).
    RECT rc;
    GetClientRect(&rc);
    ::SendMessageA(m_hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
    return TRUE;
}

void CHtmlView::Navigate(LPCSTR lpszURL, DWORD dwFlags, LPCSTR lpszTargetFrameName,
                         LPCSTR lpszHeaders, const void* lpvPostData, DWORD dwPostDataLen) {
    if (m_pBrowserApp == nullptr || !m_pBrowserApp->pBrowser || lpszURL == nullptr)
        return;
    XBstr bstrUrl(lpszURL);
    XBstr bstrFrame(lpszTargetFrameName != nullptr ? lpszTargetFrameName : "");
    XBstr bstrHeaders(lpszHeaders != nullptr ? lpszHeaders : "");
    VARIANT vFlags, vFrame, vPostData, vHeaders;
    VariantInit(&vFlags);
    VariantInit(&vFrame);
    VariantInit(&vPostData);
    VariantInit(&vHeaders);
    vFlags.vt = VT_I4;
    vFlags.lVal = static_cast<LONG>(dwFlags);
    if (lpszTargetFrameName != nullptr) {
        vFrame.vt = VT_BSTR;
        vFrame.bstrVal = bstrFrame.Get();
    }
    if (lpszHeaders != nullptr) {
        vHeaders.vt = VT_BSTR;
        vHeaders.bstrVal = bstrHeaders.Get();
    }
    SAFEARRAY* pPostData = nullptr;
    if (lpvPostData != nullptr) {
        pPostData = SafeArrayCreateVector(VT_UI1, 0, dwPostDataLen);
        void* pData = nullptr;
        if (pPostData != nullptr && SUCCEEDED(SafeArrayAccessData(pPostData, &pData))) {
            CopyMemory(pData, lpvPostData, dwPostDataLen);
            SafeArrayUnaccessData(pPostData);
            vPostData.vt = VT_ARRAY | VT_UI1;
            vPostData.parray = pPostData;
        }
    }
    // The control raises BeforeNavigate2 for it before this returns. A navigation it refuses
    // raises nothing more and leaves the page as it is, as a cancelled one does: Navigate has
    // nothing to report it to.
    XComPtr<IWebBrowser2> pBrowser;
    pBrowser.Reset(m_pBrowserApp->pBrowser.Get());
    pBrowser->Navigate(bstrUrl.Get(), &vFlags, &vFrame, &vPostData, &vHeaders);
    if (pPostData != nullptr)
        SafeArrayDestroy(pPostData); // unlocked since SafeArrayUnaccessData above
}

XHtmlDocument* CHtmlView::GetHtmlDocument() const {
    if (m_pBrowserApp == nullptr || !m_pBrowserApp->pBrowser)
        return nullptr;
    XComPtr<IDispatch> pDispatch;
    if (FAILED(m_pBrowserApp->pBrowser->get_Document(pDispatch.Out())) || !pDispatch)
        return nullptr;
    XComPtr<IHTMLDocument2> pDoc;
    if (FAILED(pDispatch->QueryInterface(IID_IHTMLDocument2, pDoc.OutVoid())) || !pDoc)
        return nullptr;
    return new XMshtmlDocument(pDoc.Get());
}

void CHtmlView::OnDestroy() {
    CWnd::OnDestroy();
    m_wndBrowser.m_hWnd = nullptr;
    ReleaseControl(m_pBrowserApp);
}

void CHtmlView::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    if (m_pBrowserApp != nullptr && m_pBrowserApp->pInPlace) {
        RECT rc;
        GetClientRect(&rc);
        // A control that cannot take the new size keeps its old one; the next size tries again.
        m_pBrowserApp->pInPlace->SetObjectRects(&rc, &rc);
    }
}

// The HTML view: a window that hosts the browser control, and the control's document.
//
// The control fills the view. It raises the view's virtual event handlers on the user-interface
// thread: before every navigation (the handler may cancel it), when a navigation has completed,
// when the status text changes (the URL of the link under the mouse pointer, an empty text when
// the pointer leaves it) and when a link asks for a new window. URLs are UTF-8 texts, in the form
// the control reports them: a link "/p1" in the blank page arrives as "about:/p1".
//
// What the control does by itself: a mailto: navigation that goes ahead is handed to the user's
// mail program, and a new window that is not cancelled opens in the user's web browser; the page
// stays as it is in both cases. res://MODULE/TYPE/#ID (MODULE the module file's path, escaped as
// URLs are) serves that resource of the module file. Nothing is kept on disk: no cache, no
// cookies, no storage.
#pragma once

#include "platform/unicode.h"
#include "platform/window.h"

#include <vector>

// The document that the control shows. Reference-counted: whoever receives one releases it.
class XHtmlDocument {
  public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    // Appends the text to the document, after everything written before. As with the control's
    // write, the first write after the page has loaded starts a new document, which the later
    // writes extend until close. The caller keeps the string.
    virtual void write(BSTR bstrText) = 0;
    virtual void close() = 0;

  protected:
    virtual ~XHtmlDocument() = default;
};

// The browser control of a view, as the layer keeps it.
struct XHtmlControl;

class CHtmlView : public CWnd {
  public:
    CHtmlView();
    ~CHtmlView() override;

    // Creates the view as a child of pParentWnd filling rect (in the parent's client
    // coordinates), with the control inside it. Neither the class name nor the window name nor
    // the context is used. FALSE when no window was made, also when there is no display.
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                        const RECT& rect, CWnd* pParentWnd, UINT nID, void* pContext = nullptr);

    // Starts a navigation. As the control does, it raises OnBeforeNavigate2 for it before it
    // returns; a set cancel flag stops it there. Nothing happens without a control.
    void Navigate(LPCSTR lpszURL, DWORD dwFlags = 0, LPCSTR lpszTargetFrameName = nullptr,
                  LPCSTR lpszHeaders = nullptr, const void* lpvPostData = nullptr,
                  DWORD dwPostDataLen = 0);

    // The control's document with one reference for the caller; null without a control and
    // until the first navigation has completed.
    XHtmlDocument* GetHtmlDocument() const;

    // Null when the view has no control: never created, or its window has been destroyed.
    XHtmlControl* GetControl() const { return m_pBrowserApp; }

    // The control's events. The defaults do nothing, so that the control's own handling applies.
    // Setting *pbCancel stops the navigation.
    virtual void OnBeforeNavigate2(LPCSTR lpszURL, DWORD nFlags, LPCSTR lpszTargetFrameName,
                                   const std::vector<unsigned char>& baPostedData,
                                   LPCSTR lpszHeaders, BOOL* pbCancel);
    virtual void OnNavigateComplete2(LPCSTR strURL);
    // The default would show the text in a frame window's status bar; a view in a dialog has
    // none, so it shows nothing.
    virtual void OnStatusTextChange(LPCSTR lpszText);
    // *ppDisp is null; supplying a window is not supported. Setting *pbCancel keeps the link
    // from opening anywhere.
    virtual void OnNewWindow2(void** ppDisp, BOOL* pbCancel);

    // Releases the control; the view then has no control and no document.
    void OnDestroy() override;
    // Fits the control's window to the client area.
    void OnSize(UINT nType, int cx, int cy) override;

  protected:
    // The control's window, a child of the view.
    CWnd m_wndBrowser;

  private:
    XHtmlControl* m_pBrowserApp;
};

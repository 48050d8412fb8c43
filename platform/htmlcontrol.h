// What both back ends keep of a view's browser control for the view's handlers: the view it
// reports to, and which of the view's handlers run now. A handler may destroy the view's window
// and so release the control while the control is still calling out; the control then goes when
// the last of those calls returns.
#pragma once

#include "platform/htmlview.h"

class CHtmlView;

// A back end's document: reference-counted from the one reference its maker holds; it goes with
// the last release.
class XCountedHtmlDocument : public XHtmlDocument {
  public:
    unsigned long AddRef() override { return ++m_nRefs; }
    unsigned long Release() override;

  protected:
    ~XCountedHtmlDocument() override = default;

  private:
    unsigned long m_nRefs = 1;
};

// The shared part of a back end's XHtmlControl, which derives from it.
struct XHtmlControlBase {
    explicit XHtmlControlBase(CHtmlView* pOwner) : pView(pOwner) {}
    virtual ~XHtmlControlBase() = default;
    XHtmlControlBase(const XHtmlControlBase&) = delete;
    XHtmlControlBase& operator=(const XHtmlControlBase&) = delete;

    // Marks the control released, once the back end has let go of what it holds: it is deleted
    // now, or by the last XCallOut of the handlers still running.
    void DeleteWhenUnused();

    CHtmlView* pView;
    // Handlers running in the view; the view may destroy its window meanwhile.
    int nCallsOut = 0;
    bool bReleased = false;
};

// Keeps the control while one of the view's handlers runs.
class XCallOut {
  public:
    explicit XCallOut(XHtmlControlBase* pControl) : m_pControl(pControl) {
        ++m_pControl->nCallsOut;
    }
    ~XCallOut();
    XCallOut(const XCallOut&) = delete;
    XCallOut& operator=(const XCallOut&) = delete;
    // False once the handler has released the control: nothing of it may be used then.
    bool ControlKept() const { return !m_pControl->bReleased; }

  private:
    XHtmlControlBase* m_pControl;
};

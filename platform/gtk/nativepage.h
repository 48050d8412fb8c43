// The launcher's menu page drawn with GTK alone, where no web engine can draw it: the picture and
// the links of the written page, in the carried bold face, at the places the engine puts them,
// with the page's hover look, reachable by Tab and named through the accessibility tree.
#pragma once

#include "platform/gtk/menureader.h"

#include <gtk/gtk.h>
#include <string>

// What the page hands on: a link followed (a click, or Return on it), and the link under the
// pointer (null when it leaves the links).
struct XNativePageEvents {
    void* pContext = nullptr;
    void (*pfnFollow)(void* pContext, const menureader::Link& link) = nullptr;
    void (*pfnHover)(void* pContext, const menureader::Link* pLink) = nullptr;
};

// A page with nothing on it yet, white.
GtkWidget* XNewNativePage(const XNativePageEvents& events);
// Shows the page of the text in place of what it showed.
void XShowNativePage(GtkWidget* pPage, const std::string& strHtml);
// The address of the document shown, as the accessibility tree reports it; "about:blank" first.
void XSetNativePageAddress(GtkWidget* pPage, const std::string& strAddress);
// The page hands on nothing any more: whoever took its events has gone.
void XDetachNativePage(GtkWidget* pPage);

// The carried face's measures, as the engine rounds them: what the native page lays out with.
menureader::Measure& XCarriedFaceMeasure();

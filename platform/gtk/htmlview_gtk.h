// The GTK side of CHtmlView, for the layer's tests.
#pragma once

#include "platform/htmlview.h"

#include <gtk/gtk.h>

// The view's web view (the engine's WebKitWebView); null when the view has no control or draws
// its page natively.
GtkWidget* XWebViewOf(const CHtmlView& view);
// The view's native page; null when the view has no control or the engine draws the page.
GtkWidget* XNativePageOf(const CHtmlView& view);

// True, as in the launcher, when views made from now on offer the page the carried bold face.
// Only tests turn it off, to see the page with the machine's own fonts alone.
extern bool g_bXOfferEmbeddedFont;

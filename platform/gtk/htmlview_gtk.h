// The WebKitGTK side of CHtmlView, for the layer's tests.
#pragma once

#include "platform/htmlview.h"

#include <webkit2/webkit2.h>

// The view's web view; null when the view has no control.
WebKitWebView* XWebViewOf(const CHtmlView& view);

// True, as in the launcher, when views made from now on offer the page the carried bold face.
// Only tests turn it off, to see the page with the machine's own fonts alone.
extern bool g_bXOfferEmbeddedFont;

// The WebKitGTK side of CHtmlView, for the layer's tests.
#pragma once

#include "platform/htmlview.h"

#include <webkit2/webkit2.h>

// The view's web view; null when the view has no control.
WebKitWebView* XWebViewOf(const CHtmlView& view);

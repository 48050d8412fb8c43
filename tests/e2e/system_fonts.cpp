// Linked into the test stub velmora-setup-stub-system-fonts alone: its views offer the page no
// font of their own, so the page shows with the machine's fonts.
#include "platform/gtk/htmlview_gtk.h"

namespace {

[[maybe_unused]] const bool g_bSystemFontsOnly = [] {
    g_bXOfferEmbeddedFont = false;
    return true;
}();

} // namespace

// The accessibility bridge, started once its bus has answered.
//
// GTK starts the bridge when it opens the display, and the bridge's first call on the
// accessibility bus (its Hello) blocks until the bus answers, with no limit while the bus does
// not even take the connection: a bus that is stuck or slow, as on a busy machine, would hold
// the launcher before its window for as long. So GTK opens the display without the bridge, a
// connection of the launcher's own asks the same bus on the main loop, and the bridge starts
// once the bus has answered it. Until then, or when no answer comes, the launcher runs without
// accessibility; its window never waits for the bus.
#pragma once

// Before GTK opens the display: keeps GTK from starting the bridge itself, unless the user's
// NO_AT_BRIDGE already decides it.
void XHoldAccessibilityBridge();
// After GTK has opened the display (bOpened) or failed to: gives NO_AT_BRIDGE back as it was
// and, when the display is open, asks the accessibility bus for the bridge without waiting.
void XStartAccessibilityBridgeWhenAnswered(bool bOpened);
// True once the bridge has been started (for the tests).
bool XAccessibilityBridgeStarted();

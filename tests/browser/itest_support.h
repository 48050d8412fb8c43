// Helpers for the tests that run the real engine on a display: a private desktop whose mail
// program and web browser record what they are given, the main loop, scripts in the live page,
// the pointer, and the pixels on the screen.
#pragma once

#include "platform/htmlview.h"
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace itest {

// Points HOME and the XDG folders of this process at a fresh folder, with a mail program and a
// web browser that append every URL they are started with to the list LaunchedUrls() reads;
// leaves the process without a session bus. Call before anything uses GLib.
void PrepareDesktop();
void RemoveDesktop();
std::string DesktopRoot();
std::vector<std::string> LaunchedUrls();
void ClearLaunchedUrls();
// Files and folders under the private HOME and XDG folders, relative to the root, except the
// desktop's own and the system's drawing caches.
std::vector<std::string> FilesLeftInUserFolders();

bool HaveDisplay();

// Runs the main loop until the condition holds; false on timeout. The default limit is for a
// fault (a page or event that never comes), wide enough for a machine busy with other work.
bool PumpUntil(const std::function<bool()>& condition, int nTimeoutMs = 60000);
void PumpFor(int nMs);

// The script's result as text; "<error: ...>" when it throws or the view is gone.
std::string EvalJs(WebKitWebView* pWebView, const std::string& strScript);

// The screen position of a point of the web view.
void ScreenPointOf(WebKitWebView* pWebView, int x, int y, int& xScreen, int& yScreen);
// The centre of the element with that id, in the web view's coordinates; false when absent.
bool ElementCentre(WebKitWebView* pWebView, const char* pszId, int& x, int& y);

// Real input through the X server's test extension.
void MovePointer(int xScreen, int yScreen);
void ClickAt(int xScreen, int yScreen);

struct Rgb {
    int r, g, b;
};
// The pixel on the screen.
Rgb ScreenPixel(int xScreen, int yScreen);
bool Near(const Rgb& a, const Rgb& b, int nTolerance = 40);

// A 640 x 480 JPEG picture: red, green, blue and yellow quadrants.
std::vector<unsigned char> MakeQuadrantJpeg();
extern const Rgb kQuadrantColours[4]; // top left, top right, bottom left, bottom right

// The path with everything but unreserved characters and slashes percent-escaped.
std::string EscapePath(const std::string& strPath);

// A top-level popup window that records its OnDestroy and OnSize.
class TestFrame : public CWnd {
  public:
    explicit TestFrame(std::vector<std::string>* pEvents = nullptr) : m_pEvents(pEvents) {}
    BOOL Create(int cx = 640, int cy = 480);
    void OnDestroy() override;
    void PostNcDestroy() override;

  private:
    std::vector<std::string>* m_pEvents;
};

} // namespace itest

// The web engine, loaded when the first view is made: WebKitGTK 4.1, else 4.0, which offer the
// same C calls for everything the view does (they differ in the HTTP library they use, which the
// view never touches). The launcher therefore runs on a machine without either; the view then
// draws its page natively.
//
// The engine's types are opaque here: the view only passes them from one call to the next. The
// numbers are the engine's own enumeration values for what the view asks and reads.
#pragma once

#include <gtk/gtk.h>

struct XWkContext;
struct XWkSchemeRequest;
struct XWkPolicyDecision;
struct XWkNavigationAction;
struct XWkUriRequest;
struct XWkHitTestResult;
struct XWkContentManager;
struct XWkStyleSheet;
struct XWkSettings;
struct XJsValue;

namespace xwk {
const int kLoadFinished = 3;
const int kDecisionNavigation = 0;
const int kDecisionNewWindow = 1;
const int kNavigationOther = 5;
const int kAccelerationNever = 2;
const int kInjectAllFrames = 0;
const int kStyleLevelUser = 0;
} // namespace xwk

using XWkSchemeCallback = void (*)(XWkSchemeRequest*, gpointer);

// Every call of the engine that the view makes. A call that one of the libraries or an older
// release lacks is null; the view goes through the X... helpers below for those.
struct XEngine {
    const char* pszLibrary;
    GType (*web_view_get_type)();
    XWkContext* (*web_context_new_ephemeral)();
    void (*web_context_register_uri_scheme)(XWkContext*, const char*, XWkSchemeCallback, gpointer,
                                            GDestroyNotify);
    const char* (*uri_scheme_request_get_uri)(XWkSchemeRequest*);
    void (*uri_scheme_request_finish)(XWkSchemeRequest*, GInputStream*, gint64, const char*);
    void (*uri_scheme_request_finish_error)(XWkSchemeRequest*, GError*);
    void (*web_view_set_zoom_level)(GtkWidget*, double);
    void (*web_view_load_uri)(GtkWidget*, const char*);
    const char* (*web_view_get_uri)(GtkWidget*);
    XWkSettings* (*web_view_get_settings)(GtkWidget*);
    void (*settings_set_hardware_acceleration_policy)(XWkSettings*, int);
    XWkNavigationAction* (*navigation_policy_decision_get_navigation_action)(XWkPolicyDecision*);
    XWkUriRequest* (*navigation_action_get_request)(XWkNavigationAction*);
    int (*navigation_action_get_navigation_type)(XWkNavigationAction*);
    const char* (*uri_request_get_uri)(XWkUriRequest*);
    void (*policy_decision_use)(XWkPolicyDecision*);
    void (*policy_decision_ignore)(XWkPolicyDecision*);
    gboolean (*hit_test_result_context_is_link)(XWkHitTestResult*);
    const char* (*hit_test_result_get_link_uri)(XWkHitTestResult*);
    XWkContentManager* (*user_content_manager_new)();
    XWkStyleSheet* (*user_style_sheet_new)(const char*, int, int, const char* const*,
                                           const char* const*);
    void (*user_content_manager_add_style_sheet)(XWkContentManager*, XWkStyleSheet*);
    void (*user_style_sheet_unref)(XWkStyleSheet*);
    // Since 2.40; before it, run_javascript and the decision's frame name.
    void (*web_view_evaluate_javascript)(GtkWidget*, const char*, gssize, const char*, const char*,
                                         GCancellable*, GAsyncReadyCallback, gpointer);
    void (*web_view_run_javascript)(GtkWidget*, const char*, GCancellable*, GAsyncReadyCallback,
                                    gpointer);
    const char* (*navigation_action_get_frame_name)(XWkNavigationAction*);
    const char* (*navigation_policy_decision_get_frame_name)(XWkPolicyDecision*);
    // Since 2.40, with no older equal: without them the view does not wait for the first frame.
    void (*web_view_call_async_javascript_function)(GtkWidget*, const char*, gssize, GVariant*,
                                                    const char*, const char*, GCancellable*,
                                                    GAsyncReadyCallback, gpointer);
    XJsValue* (*web_view_call_async_javascript_function_finish)(GtkWidget*, GAsyncResult*,
                                                                GError**);
};

// The engine, loaded on the first call; null when neither library loads or one lacks a call
// that has no fallback.
const XEngine* XLoadEngine();

// The libraries tried, in order.
extern const char* const g_apszXEngineLibraries[2];

// Runs a script in the page, after the scripts sent before it.
void XRunScript(const XEngine& engine, GtkWidget* pWebView, const char* pszScript);
// The frame a navigation targets; empty when none or when the engine cannot say.
const char* XFrameNameOf(const XEngine& engine, XWkPolicyDecision* pDecision,
                         XWkNavigationAction* pAction);

// The engine's calls, looked up in whichever library loads first. The library stays loaded for
// the life of the process: its types and threads outlive every view.
#include "platform/gtk/engine.h"

#include <dlfcn.h>

namespace {

// F is deduced from the XEngine field passed as pfn, so the address from dlsym is cast to that
// field's own signature. Nothing checks the cast: a field declared differently from the library's
// function still compiles and goes wrong only when it is called. A missing name leaves pfn null,
// and the result is false only when bRequired is set.
template <typename F> bool Find(void* pLibrary, const char* pszName, F& pfn, bool bRequired) {
    pfn = reinterpret_cast<F>(dlsym(pLibrary, pszName));
    return pfn != nullptr || !bRequired;
}

// False when a call without a fallback is missing.
bool FindCalls(void* p, XEngine& e) {
    const bool kNeed = true;
    const bool kMayLack = false;
    bool bFound = Find(p, "webkit_web_view_get_type", e.web_view_get_type, kNeed);
    // Joined with &= and not with &&, so the lookups go on after a miss and each field gets its
    // value from this library, null included.
    bFound &= Find(p, "webkit_web_context_new_ephemeral", e.web_context_new_ephemeral, kNeed);
    bFound &=
        Find(p, "webkit_web_context_register_uri_scheme", e.web_context_register_uri_scheme, kNeed);
    bFound &= Find(p, "webkit_uri_scheme_request_get_uri", e.uri_scheme_request_get_uri, kNeed);
    bFound &= Find(p, "webkit_uri_scheme_request_finish", e.uri_scheme_request_finish, kNeed);
    bFound &=
        Find(p, "webkit_uri_scheme_request_finish_error", e.uri_scheme_request_finish_error, kNeed);
    bFound &= Find(p, "webkit_web_view_set_zoom_level", e.web_view_set_zoom_level, kNeed);
    bFound &= Find(p, "webkit_web_view_load_uri", e.web_view_load_uri, kNeed);
    bFound &= Find(p, "webkit_web_view_get_uri", e.web_view_get_uri, kNeed);
    bFound &= Find(p, "webkit_web_view_get_settings", e.web_view_get_settings, kNeed);
    bFound &= Find(p, "webkit_settings_set_hardware_acceleration_policy",
                   e.settings_set_hardware_acceleration_policy, kNeed);
    bFound &= Find(p, "webkit_navigation_policy_decision_get_navigation_action",
                   e.navigation_policy_decision_get_navigation_action, kNeed);
    bFound &=
        Find(p, "webkit_navigation_action_get_request", e.navigation_action_get_request, kNeed);
    bFound &= Find(p, "webkit_navigation_action_get_navigation_type",
                   e.navigation_action_get_navigation_type, kNeed);
    bFound &= Find(p, "webkit_uri_request_get_uri", e.uri_request_get_uri, kNeed);
    bFound &= Find(p, "webkit_policy_decision_use", e.policy_decision_use, kNeed);
    bFound &= Find(p, "webkit_policy_decision_ignore", e.policy_decision_ignore, kNeed);
    bFound &=
        Find(p, "webkit_hit_test_result_context_is_link", e.hit_test_result_context_is_link, kNeed);
    bFound &= Find(p, "webkit_hit_test_result_get_link_uri", e.hit_test_result_get_link_uri, kNeed);
    bFound &= Find(p, "webkit_user_content_manager_new", e.user_content_manager_new, kNeed);
    bFound &= Find(p, "webkit_user_style_sheet_new", e.user_style_sheet_new, kNeed);
    bFound &= Find(p, "webkit_user_content_manager_add_style_sheet",
                   e.user_content_manager_add_style_sheet, kNeed);
    bFound &= Find(p, "webkit_user_style_sheet_unref", e.user_style_sheet_unref, kNeed);
    // From here on a missing name does not reject the library. The result of Find is dropped, and
    // the null pointer itself tells a caller that the call is lacking.
    Find(p, "webkit_web_view_evaluate_javascript", e.web_view_evaluate_javascript, kMayLack);
    Find(p, "webkit_web_view_run_javascript", e.web_view_run_javascript, kMayLack);
    Find(p, "webkit_navigation_action_get_frame_name", e.navigation_action_get_frame_name,
         kMayLack);
    Find(p, "webkit_navigation_policy_decision_get_frame_name",
         e.navigation_policy_decision_get_frame_name, kMayLack);
    Find(p, "webkit_web_view_call_async_javascript_function",
         e.web_view_call_async_javascript_function, kMayLack);
    Find(p, "webkit_web_view_call_async_javascript_function_finish",
         e.web_view_call_async_javascript_function_finish, kMayLack);
    // The two calls work as a pair, as the result of the first is read through the second.
    // Clearing the first when the second is missing lets a caller test one pointer for both.
    if (e.web_view_call_async_javascript_function_finish == nullptr)
        e.web_view_call_async_javascript_function = nullptr;
    // A page that cannot be written into is no page at all.
    return bFound &&
           (e.web_view_evaluate_javascript != nullptr || e.web_view_run_javascript != nullptr);
}

// Tries the libraries in order and returns the table of the first that loads and has the required
// calls. The table is static, so the returned pointer stays valid after the return.
const XEngine* LoadFirstEngine() {
    static XEngine engine;
    for (const char* pszLibrary : g_apszXEngineLibraries) {
        // RTLD_NOW resolves the library's functions here, so one that cannot be resolved makes
        // dlopen fail and the next library gets its turn, instead of stopping the program at a
        // later call. RTLD_LOCAL keeps its symbols out of the global scope; they are reached
        // through dlsym.
        void* pLibrary = dlopen(pszLibrary, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr)
            continue;
        // Each attempt starts from an all-null table, so no address from a rejected library
        // carries over.
        engine = XEngine{};
        if (FindCalls(pLibrary, engine)) {
            engine.pszLibrary = pszLibrary;
            return &engine;
        }
        // Only a rejected library is closed. After a success the handle is deliberately not
        // closed, because the addresses in the table point into the library.
        dlclose(pLibrary);
    }
    return nullptr;
}

} // namespace

const char* const g_apszXEngineLibraries[2] = {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37"};

const XEngine* XLoadEngine() {
    // The static is initialised once, even if several threads call at the same time. A null result
    // is kept too, so a failed load is not tried again in this process.
    static const XEngine* pEngine = LoadFirstEngine();
    return pEngine;
}

// Returns before the script has run. No callback is passed, so the script's value and its errors
// are dropped.
void XRunScript(const XEngine& engine, GtkWidget* pWebView, const char* pszScript) {
    // One of the two pointers is set in any table that XLoadEngine returns, so the else branch
    // needs no test. The -1 says that the script ends at its NUL.
    if (engine.web_view_evaluate_javascript != nullptr)
        engine.web_view_evaluate_javascript(pWebView, pszScript, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    else
        engine.web_view_run_javascript(pWebView, pszScript, nullptr, nullptr, nullptr);
}

// Asks the action first and the decision only when the library lacks that call. The string is not
// copied: a name from the engine remains the engine's, so copy it to keep it beyond the decision.
const char* XFrameNameOf(const XEngine& engine, XWkPolicyDecision* pDecision,
                         XWkNavigationAction* pAction) {
    const char* pszName = nullptr;
    if (engine.navigation_action_get_frame_name != nullptr)
        pszName = engine.navigation_action_get_frame_name(pAction);
    else if (engine.navigation_policy_decision_get_frame_name != nullptr)
        pszName = engine.navigation_policy_decision_get_frame_name(pDecision);
    return pszName != nullptr ? pszName : "";
}

// The engine's table: its numbers are the engine's own, it loads 4.1 with every call the view
// makes, 4.0 where 4.1 is missing, and nothing where neither loads. Which of these a run shows
// is chosen by CTest through the stand-in for a missing library (tests/noengine).
#include "platform/gtk/engine.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

static_assert(xwk::kLoadFinished == WEBKIT_LOAD_FINISHED, "load event");
static_assert(xwk::kDecisionNavigation == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
              "navigation decision");
static_assert(xwk::kDecisionNewWindow == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
              "new-window decision");
static_assert(xwk::kNavigationOther == WEBKIT_NAVIGATION_TYPE_OTHER, "navigation type");
static_assert(xwk::kAccelerationNever == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
              "acceleration policy");
static_assert(xwk::kInjectAllFrames == WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, "frames");
static_assert(xwk::kStyleLevelUser == WEBKIT_USER_STYLE_LEVEL_USER, "style level");

namespace {

// What CTest says this run should find: "4.1", "4.0" or "none".
std::string Expected() {
    const char* psz = std::getenv("VELMORA_ENGINE_EXPECTED");
    return psz != nullptr ? psz : "4.1";
}

TEST(EngineTable, LoadsTheLibraryThisMachineHas) {
    const XEngine* pEngine = XLoadEngine();
    if (Expected() == "none") {
        EXPECT_EQ(pEngine, nullptr);
        return;
    }
    ASSERT_NE(pEngine, nullptr);
    const std::string strWanted =
        Expected() == "4.0" ? "libwebkit2gtk-4.0.so.37" : "libwebkit2gtk-4.1.so.0";
    EXPECT_EQ(std::string(pEngine->pszLibrary), strWanted);
    EXPECT_TRUE(g_type_is_a(pEngine->web_view_get_type(), GTK_TYPE_WIDGET));
    if (std::getenv("VELMORA_NOENGINE_HIDE") != nullptr) {
        // An older release: the calls of 2.40 are missing, their older equals are there, and a
        // half of a pair is no call at all.
        EXPECT_EQ(pEngine->web_view_evaluate_javascript, nullptr);
        EXPECT_EQ(pEngine->navigation_action_get_frame_name, nullptr);
        EXPECT_EQ(pEngine->web_view_call_async_javascript_function, nullptr);
        EXPECT_NE(pEngine->web_view_run_javascript, nullptr);
        EXPECT_NE(pEngine->navigation_policy_decision_get_frame_name, nullptr);
        return;
    }
    // A release of our time has every call, also those older ones lack.
    EXPECT_NE(pEngine->web_view_evaluate_javascript, nullptr);
    EXPECT_NE(pEngine->web_view_call_async_javascript_function, nullptr);
    EXPECT_NE(pEngine->web_view_call_async_javascript_function_finish, nullptr);
    EXPECT_NE(pEngine->navigation_action_get_frame_name, nullptr);
}

TEST(EngineTable, TheSameTableOnEveryCall) {
    EXPECT_EQ(XLoadEngine(), XLoadEngine());
}

} // namespace

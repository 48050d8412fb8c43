// The tests on a display get a private desktop: HOME and the XDG folders of their own, set
// before GLib reads them.
#include "itest_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    itest::PrepareDesktop();
    const int nResult = RUN_ALL_TESTS();
    itest::RemoveDesktop();
    return nResult;
}

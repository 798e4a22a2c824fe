#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Hosts find bundles through LV2_PATH: here the build's bundle folder alone, for lilv and its tools.
    ::setenv ("LV2_PATH", vmcwm::lv2test::bundleFolder().c_str(), 1);
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

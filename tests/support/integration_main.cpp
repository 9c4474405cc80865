#include <gtest/gtest.h>

// Integration tests start their servers lazily through the shared fixtures of this folder;
// each fixture stops its server when the process exits.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

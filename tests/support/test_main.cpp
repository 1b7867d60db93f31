#include <gtest/gtest.h>

#include <clocale>

// The program runs in a UTF-8 locale; so do its tests.
int main(int argc, char **argv) {
    setlocale(LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include <filesystem>

// The build lays out a data directory next to the demo binary.
TEST(Build, DataDirectoryExistsNextToTheBinary)
{
    EXPECT_TRUE(std::filesystem::is_directory(KIRO_DATA_DIR));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(KIRO_BINARY_DIR) / "kiro"));
}

#include <gtest/gtest.h>
TEST(ExcelInterop, Placeholder) {}

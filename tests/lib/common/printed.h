// Stdout of a call, for the diagnostics the decoder prints.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace test_support {

template <typename F>
std::string printed(F &&f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace test_support

// The HTTP client's process-wide set-up for tests that download from 127.0.0.1, and
// no proxy: requests for 127.0.0.1 must go to 127.0.0.1. Register it once per test
// program:
//
//   const auto* const http = testing::AddGlobalTestEnvironment(new test_support::LoopbackHttp);
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "data/assets/assets.hpp"

namespace test_support {

class LoopbackHttp : public testing::Environment {
public:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        assets::init_http();
    }
};

}  // namespace test_support

#pragma once
// Fixtures that run the real engine binary on a free port with a temporary file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

namespace ombrix::testing {

// A fresh engine for every test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = EngineProcess::Start();
    ASSERT_TRUE(engine_);
    port_ = engine_->Port();
  }

  std::unique_ptr<EngineProcess> engine_;
  int port_ = 0;
};

// One engine for every test of a suite: started before its first test, stopped after its last.
class SuiteEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = EngineProcess::Start().release(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static int port() { return engine_->Port(); }

  static inline EngineProcess* engine_ = nullptr;
};

}  // namespace ombrix::testing

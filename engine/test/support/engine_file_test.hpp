#pragma once
// A fresh engine on a file of its own, with the file open beside it to plant and check rows.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "support/sqlite_file.hpp"

namespace ombrix::testing {

class EngineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = EngineProcess::Start();
    port_ = engine_->Port();
    db_ = std::make_unique<SqliteFile>(engine_->DbPath());
  }
  HttpResponse call(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr) {
    return HttpDo(port_, method, target, body.is_null() ? "" : body.dump());
  }

  std::unique_ptr<EngineProcess> engine_;
  int port_ = 0;
  std::unique_ptr<SqliteFile> db_;
};

}  // namespace ombrix::testing

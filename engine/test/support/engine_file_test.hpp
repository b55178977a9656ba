#pragma once
// A fresh engine on a file of its own, with the file open beside it to plant and check rows.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include <vector>

#include "support/engine_process.hpp"
#include "support/engine_test.hpp"
#include "support/http_client.hpp"
#include "support/sqlite_file.hpp"

namespace ombrix::testing {

class EngineFileTest : public EngineTest {
 protected:
  using Db = SqliteFile;

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    db_ = std::make_unique<SqliteFile>(engine_->DbPath());
  }
  HttpResponse call(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr) {
    return HttpDo(port_, method, target, body.is_null() ? "" : body.dump());
  }
  static std::string S(const Db::Cell& c) { return CellText(c); }
  static std::vector<std::string> keysOf(const nlohmann::json& j) { return KeysOf(j); }

  std::unique_ptr<SqliteFile> db_;
};

}  // namespace ombrix::testing

// Test support for the log stand-ins: a private log folder for one test, and the records that
// were written to it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"

namespace kalvune::suite {

// Sets an environment variable for the life of the object, then puts back what stood before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points the suite's log at a fresh folder of its own for the life of the object.
class ScopedLogFolder {
 public:
  ScopedLogFolder()
      : dir_(testing::MakeTempDir("kalvune-log-test")), env_("KALVUNE_LOG_DIR", dir_.c_str()) {}
  ~ScopedLogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / "services.jsonl"; }

  // The raw text of the log file; empty when there is none.
  std::string Contents() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every line of the log, parsed; a line that is no JSON fails the parse.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(file());
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

}  // namespace kalvune::suite

// Test support: points the registry file at a fresh folder for the lifetime of the object, so a
// test never reads or writes the user's real registry file, and reads what was written there.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kalvune::com {

// Sets an environment variable (or removes it, for none) and puts back the old value on
// destruction.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    Set(value);
  }
  ~ScopedEnvironmentVariable() { Set(previous_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> previous_;
};

// The whole text of a file, such as the registry file; empty when it does not exist.
inline std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TemporaryRegistry {
 public:
  TemporaryRegistry()
      : folder_(MakeFolder()),
        path_(folder_ / "registry"),
        variable_("KALVUNE_REGISTRY", path_.string()) {}
  ~TemporaryRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  static std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvune-registry-XXXXXX");
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
  ScopedEnvironmentVariable variable_;
};

}  // namespace kalvune::com

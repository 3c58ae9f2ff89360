// What the registry file and the type library files beside it share: their lock and their line
// format. Internal to platform/com.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kalvune::com {

// Raises the runtime's "Path/File access error" (75) naming the file, `what` went wrong and the
// system's reason (errno).
[[noreturn]] void RaiseRegistryFileError(const std::filesystem::path& path, std::string_view what);

// The fields of a line separated by one tab each (an empty line is one empty field).
std::vector<std::string> SplitTabs(std::string_view line);

// Holds an exclusive flock on "<file>.lock" while it lives: every change to the registry file or a
// type library beside it is made under it, so that two registering processes never interleave.
class RegistryFileLock {
 public:
  explicit RegistryFileLock(const std::filesystem::path& file);
  ~RegistryFileLock();  // closing the descriptor releases the lock
  RegistryFileLock(const RegistryFileLock&) = delete;
  RegistryFileLock& operator=(const RegistryFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kalvune::com

/*
 * Shared by the registry file and type library files: the error for a failed file operation, the
 * tab splitter both parsers use, and the lock both writers take.
 */
#include "platform/com/registry_file_format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/automation/error.h"

namespace kalvune::com {

void RaiseRegistryFileError(const std::filesystem::path& path, std::string_view what) {
  constexpr std::int32_t kPathAccessError = 75;
  Raise(kPathAccessError, u"Kalvune",
        FromUtf8("registry file " + path.string() + ": " + std::string(what) + ": " +
                 std::strerror(errno)));
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    std::size_t tab = line.find('\t', start);
    // When no tab remains, tab is npos and the substring runs to the end, so "a\t\tb" gives a, an
    // empty field and b.
    fields.emplace_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

RegistryFileLock::RegistryFileLock(const std::filesystem::path& file) {
  std::filesystem::path lock_path = file;
  lock_path += ".lock";
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) RaiseRegistryFileError(lock_path, "cannot open the lock file");
  while (::flock(fd_, LOCK_EX) != 0) {
    // Interrupted waits are retried; on any other failure the descriptor is closed first, since
    // the destructor will not run.
    if (errno != EINTR) {
      ::close(fd_);
      RaiseRegistryFileError(lock_path, "cannot lock");
    }
  }
}

RegistryFileLock::~RegistryFileLock() { ::close(fd_); }

}  // namespace kalvune::com

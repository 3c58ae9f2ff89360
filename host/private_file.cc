/*
 * Reads a host file through one descriptor, checking its type, owner and write permissions on that
 * descriptor before reading it whole. It keeps the file's mode so that a caller who finds a secret
 * in the contents can call RequireUnreadableByOthers to refuse a file that others may read. Every
 * refusal raises through Fail with a message naming the file's role and path.
 */
#include "host/private_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_errors.h"
#include "platform/automation/error.h"

namespace kalvune::host {
namespace {

// Every refusal raises the same error number from the host's error source; only the message
// differs.
[[noreturn]] void Fail(const std::string& description) {
  Raise(error::kInvalidArgument, kHostErrorSource, FromUtf8(description));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

PrivateFile PrivateFile::Read(const std::string& path, std::string what) {
  PrivateFile file;
  file.path_ = path;
  file.what_ = std::move(what);
  // The checks and the reading look at one file, even when the name is replaced meanwhile.
  const Descriptor descriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  struct stat status {};
  // Descriptor closes the file on every path, including the raises below, because Fail never
  // returns.
  if (descriptor.fd < 0 || ::fstat(descriptor.fd, &status) != 0) {
    Fail(fmt::format("Cannot read the {} file {}: {}", file.what_, path, std::strerror(errno)));
  }
  if (!S_ISREG(status.st_mode)) Fail(fmt::format("The {} file {} is no file", file.what_, path));
  // Ownership by root is accepted as well as by the effective user.
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    Fail(fmt::format("The {} file {} belongs to another user; it must be the host's own",
                     file.what_, path));
  }
  // Only the permission bits are kept (setuid, setgid and sticky included), so the mode prints as
  // four octal digits, for example 0644.
  file.mode_ = status.st_mode & 07777;
  if ((file.mode_ & (S_IWGRP | S_IWOTH)) != 0) {
    Fail(
        fmt::format("Others than its owner may change the {} file {} (mode {:04o}); "
                    "chmod go-w {}",
                    file.what_, path, file.mode_, path));
  }
  char buffer[8192];
  for (;;) {
    const ssize_t read = ::read(descriptor.fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      Fail(fmt::format("Cannot read the {} file {}: {}", file.what_, path, std::strerror(errno)));
    }
    // Zero marks the end of the file; each pass appends at most 8192 bytes.
    if (read == 0) break;
    file.contents_.append(buffer, static_cast<std::size_t>(read));
  }
  return file;
}

void PrivateFile::RequireUnreadableByOthers() const {
  // Only the group and other read bits count; the owner's own bits are never checked.
  if ((mode_ & (S_IRGRP | S_IROTH)) != 0) {
    Fail(
        fmt::format("The {} file {} holds secrets and others than its owner may read it "
                    "(mode {:04o}); chmod 600 {}",
                    what_, path_, mode_, path_));
  }
}

}  // namespace kalvune::host

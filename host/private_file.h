// A file of the host's own that may hold secrets: its data sources (passwords) and its tenants.
//
// As ssh refuses a key and libpq a pgpass file that others may read, the host refuses such a file
// when it belongs to another user (root aside), when a group or others may write it (they could
// give themselves a tenant or a database), and, when it holds a secret, when a group or others
// may read it. The owner's permissions are for the owner to choose.
#pragma once

#include <string>

namespace kalvune::host {

class PrivateFile {
 public:
  // Reads `path` whole; `what` names the file in errors ("data-sources"). Raises 5 when it cannot
  // be read, is not a regular file, belongs to another user or may be written by others.
  static PrivateFile Read(const std::string& path, std::string what);

  const std::string& contents() const { return contents_; }
  // Raises 5 when a group or others may read the file: for a file found to hold a secret.
  void RequireUnreadableByOthers() const;

 private:
  PrivateFile() = default;

  std::string path_;
  std::string what_;
  std::string contents_;
  unsigned mode_ = 0;
};

}  // namespace kalvune::host

// What the host's tests share: a temporary folder with the demo database, property strings for
// it, and the component called directly, to compare the host's answers with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/type_catalog.h"

namespace kalvune::host::testing {

class DemoFolder {
 public:
  // A new temporary folder holding the demo database (kalvune-demo.db).
  DemoFolder();
  ~DemoFolder();
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string database() const { return (path_ / "kalvune-demo.db").string(); }
  // A property string for the demo database, the user and the language.
  std::string PropertyString(int user_id, const std::string& language = "CHS") const;

 private:
  std::filesystem::path path_;
};

// The first user of the demo database to whom GetUserZB lists at least one group.
int UserWithGroups(const DemoFolder& demo);

// Calls `prog_id`.`member` in process, the way the host does, and returns the result.
Variant CallDirectly(TextView prog_id, TextView member, std::vector<Variant> args);

}  // namespace kalvune::host::testing

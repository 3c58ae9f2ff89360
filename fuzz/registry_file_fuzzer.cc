// The registry file reader (platform/com/registry_file.h), on the fuzzed bytes as the file.
//
// Rules checked beyond "no crash, no sanitizer report": a file that does not read raises 5 and
// nothing else; of a file that reads, every class has its ProgID, class id and module path, Find
// answers the first class of a ProgID, and a rewrite (the read-modify-write of every change)
// keeps every class as it was.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/automation/error.h"
#include "platform/com/registry_file.h"

namespace kalvune {
namespace com {

// Found by argument-dependent lookup, which is why it lives here.
bool operator==(const ClassInfo& a, const ClassInfo& b) {
  return a.prog_id == b.prog_id && a.class_id == b.class_id &&
         a.threading_model == b.threading_model && a.module_path == b.module_path;
}

}  // namespace com

namespace {

// A folder of this process's own, in memory where the machine offers it (a rewrite syncs),
// removed when the process ends. A run that stops at a finding runs no destructor: the next run
// removes the folders of processes that are gone.
class ScratchFolder {
 public:
  ScratchFolder() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    RemoveLeftovers(base);
    path_ = base / (std::string(kPrefix) + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr std::string_view kPrefix = "kalvune-registry-fuzz-";

  static void RemoveLeftovers(const std::filesystem::path& base) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + kPrefix.size()));
      if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }

  std::filesystem::path path_;
};

}  // namespace
}  // namespace kalvune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvune;
  static const ScratchFolder folder;
  const com::RegistryFile file(folder.path() / "registry");
  std::ofstream(file.path(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  std::vector<com::ClassInfo> classes;
  try {
    classes = file.Read();
  } catch (const AutomationError& e) {
    fuzz::Require(e.number() == error::kInvalidArgument, "a malformed file raised other than 5");
    return 0;
  }
  for (const com::ClassInfo& info : classes) {
    fuzz::Require(!info.prog_id.empty() && !info.class_id.empty() && !info.module_path.empty(),
                  "a class was read without its ProgID, class id or module path");
  }
  for (std::size_t i = 0; i < classes.size() && i < 4; ++i) {
    std::size_t first = 0;
    while (!EqualsIgnoreCase(classes[first].prog_id, classes[i].prog_id)) ++first;
    const std::optional<com::ClassInfo> found = file.Find(classes[i].prog_id);
    fuzz::Require(found && *found == classes[first], "Find does not answer the first class");
  }

  com::RegistryFile(file.path()).Remove({});  // removes nothing: reads and writes the file again
  fuzz::Require(file.Read() == classes, "a rewrite changed the classes of the file");
  return 0;
}

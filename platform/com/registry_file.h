// The registry file: where modules record the classes they serve, so that any process can create
// those classes by ProgID.
//
// Location, decided at each use so that a test can point it elsewhere:
//   $KALVUNE_REGISTRY                  when set and not empty
//   $XDG_CONFIG_HOME/kalvune/registry  when XDG_CONFIG_HOME is set to an absolute path
//   ~/.config/kalvune/registry         otherwise
//
// Format: UTF-8 text, one class per line, four fields separated by one tab each:
//
//   ProgID <TAB> class id <TAB> threading model <TAB> absolute path of the module
//
// for example "Kalvune.CUserZBInfo\t{...}\tApartment\t/opt/kalvune/lib/Kalvune.so". Empty lines
// and lines starting with "#" are comments; a rewrite keeps neither. A field never holds a tab or
// a line break. ProgIDs compare without regard to case; the first line of a ProgID wins.
//
// A module's type library is registered beside the file, not in it (type_library_file.h).
//
// Every change is a read-modify-write under an exclusive lock on "<file>.lock" (flock), and the
// new contents replace the file atomically (written to "<file>.tmp", synced, renamed), so a reader
// never sees half a file and two registering processes do not lose each other's lines.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/com/class_registry.h"

namespace kalvune::com {

class RegistryFile {
 public:
  // The file at the location described above.
  RegistryFile();
  explicit RegistryFile(std::filesystem::path path);

  // The location described above, from the environment as it is now.
  static std::filesystem::path DefaultPath();

  const std::filesystem::path& path() const { return path_; }

  // Every class in the file, in file order; none when the file does not exist. A malformed line
  // raises 5 naming the file and the line.
  std::vector<ClassInfo> Read() const;

  // The first class recorded under prog_id.
  std::optional<ClassInfo> Find(TextView prog_id) const;

  // Records the classes, replacing every line under one of their ProgIDs. Creates the file and
  // its folder when needed. A field holding a tab or a line break, or an empty ProgID, class id or
  // module path, raises 5.
  void Add(const std::vector<ClassInfo>& classes);

  // Removes the lines whose ProgID and class id both match one of the classes; lines that a
  // later registration gave to another class id stay.
  void Remove(const std::vector<ClassInfo>& classes);

 private:
  // Reads the file, applies change and writes the result, all under the lock.
  void Update(const std::function<void(std::vector<ClassInfo>&)>& change);
  void Write(const std::vector<ClassInfo>& classes) const;

  std::filesystem::path path_;
};

}  // namespace kalvune::com

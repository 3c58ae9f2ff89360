#include "platform/com/registry_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/automation/error.h"
#include "platform/com/registry_file_format.h"

namespace kalvune::com {
namespace {

constexpr char16_t kSource[] = u"Kalvune";
std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Falls back from HOME to the current user's password database entry, and to "/" when neither
// gives a folder.
std::filesystem::path HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
  return "/";
}

// Rejects characters that would split a field or end its line when written, since Read would then
// parse a different class back.
void CheckField(TextView value, std::string_view what) {
  if (value.find_first_of(u"\t\r\n") != TextView::npos) {
    Raise(error::kInvalidArgument, kSource,
          FromUtf8("a class's " + std::string(what) +
                   " for the registry file holds a tab or a line break: ") +
              Text(value));
  }
}

void CheckClass(const ClassInfo& info) {
  // The threading model may be empty; Read accepts an empty third field too.
  if (info.prog_id.empty() || info.class_id.empty() || info.module_path.empty()) {
    Raise(error::kInvalidArgument, kSource,
          u"a class for the registry file needs a ProgID, a class id and a module path: " +
              info.prog_id);
  }
  CheckField(info.prog_id, "ProgID");
  CheckField(info.class_id, "class id");
  CheckField(info.threading_model, "threading model");
  CheckField(FromUtf8(info.module_path), "module path");
}

void WriteAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A write interrupted by a signal is retried; a partial write just advances the view past
      // the bytes already written.
      if (errno == EINTR) continue;
      RaiseRegistryFileError(path, "cannot write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

RegistryFile::RegistryFile() : RegistryFile(DefaultPath()) {}

RegistryFile::RegistryFile(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path RegistryFile::DefaultPath() {
  std::string explicit_path = EnvironmentValue("KALVUNE_REGISTRY");
  if (!explicit_path.empty()) return explicit_path;
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  std::filesystem::path config = EnvironmentValue("XDG_CONFIG_HOME");
  // For example XDG_CONFIG_HOME=relative/xdg with HOME=/home/u gives
  // /home/u/.config/kalvune/registry.
  if (config.empty() || !config.is_absolute()) config = HomeFolder() / ".config";
  return config / "kalvune" / "registry";
}

std::vector<ClassInfo> RegistryFile::Read() const {
  std::vector<ClassInfo> classes;
  std::ifstream in(path_);
  if (!in) {
    // A failure with errno ENOENT is taken as no file yet, so no classes, not an error.
    if (errno == ENOENT) return classes;
    RaiseRegistryFileError(path_, "cannot read");
  }
  std::string line;
  // Numbers count every physical line, comments and blank lines included, so an error names the
  // line an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields = SplitTabs(line);
    // One carriage return ends a line written on Windows; any other is inside a field, where
    // writing the file back would not keep it.
    if (fields.size() != 4 || fields[0].empty() || fields[1].empty() || fields[3].empty() ||
        line.find('\r') != std::string::npos) {
      Raise(error::kInvalidArgument, kSource,
            FromUtf8("registry file " + path_.string() + " line " + std::to_string(number) +
                     ": expected ProgID, class id, threading model and module path separated "
                     "by tabs, without carriage returns"));
    }
    classes.push_back(ClassInfo{FromUtf8(fields[0]), FromUtf8(fields[1]), FromUtf8(fields[2]),
                                std::move(fields[3])});
  }
  return classes;
}

std::optional<ClassInfo> RegistryFile::Find(TextView prog_id) const {
  // Reads the file anew without the lock; the rename in Write means it sees either the old or the
  // new contents, never half of one.
  for (ClassInfo& info : Read()) {
    if (EqualsIgnoreCase(info.prog_id, prog_id)) return std::move(info);
  }
  return std::nullopt;
}

void RegistryFile::Add(const std::vector<ClassInfo>& classes) {
  // Every class is checked before Update runs, so one bad field raises before the folder, the lock
  // file or the registry file is touched.
  for (const ClassInfo& info : classes) CheckClass(info);
  Update([&](std::vector<ClassInfo>& lines) {
    // Old lines under any new ProgID go, and the new classes are appended: re-adding A.One after
    // A.One and B.Two leaves B.Two first.
    std::erase_if(lines, [&](const ClassInfo& line) {
      for (const ClassInfo& info : classes) {
        if (EqualsIgnoreCase(line.prog_id, info.prog_id)) return true;
      }
      return false;
    });
    lines.insert(lines.end(), classes.begin(), classes.end());
  });
}

void RegistryFile::Remove(const std::vector<ClassInfo>& classes) {
  // Nothing is validated here, and the file is rewritten even when no line matches, which creates
  // it if it was missing.
  Update([&](std::vector<ClassInfo>& lines) {
    std::erase_if(lines, [&](const ClassInfo& line) {
      for (const ClassInfo& info : classes) {
        if (EqualsIgnoreCase(line.prog_id, info.prog_id) &&
            EqualsIgnoreCase(line.class_id, info.class_id)) {
          return true;
        }
      }
      return false;
    });
  });
}

void RegistryFile::Update(const std::function<void(std::vector<ClassInfo>&)>& change) {
  std::error_code ignored;
  // A failure to create the folder is ignored; it surfaces as error 75 when the lock file cannot
  // be opened.
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ignored);
  // The lock is taken before Read so no other process writes between this read and the Write; it
  // is released after the rename.
  RegistryFileLock lock(path_);
  std::vector<ClassInfo> classes = Read();
  change(classes);
  Write(classes);
}

void RegistryFile::Write(const std::vector<ClassInfo>& classes) const {
  std::string contents;
  for (const ClassInfo& info : classes) {
    contents += ToUtf8(info.prog_id) + '\t' + ToUtf8(info.class_id) + '\t' +
                ToUtf8(info.threading_model) + '\t' + info.module_path + '\n';
  }
  std::filesystem::path temporary = path_;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseRegistryFileError(temporary, "cannot create");
  try {
    WriteAll(fd, contents, temporary);
    // Syncing before the rename puts the new contents on disk before they replace the old file.
    if (::fsync(fd) != 0) RaiseRegistryFileError(temporary, "cannot sync");
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    RaiseRegistryFileError(path_, "cannot replace");
  }
}

}  // namespace kalvune::com

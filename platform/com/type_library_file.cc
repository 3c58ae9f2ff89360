/*
 * Stores each registered type library as a text file "<registry>.typelib/<name>.typelib" beside
 * the registry file, one tab-separated record per line. WriteTypeLibraryText and
 * ReadTypeLibraryText convert between a TypeLibrary and that text. The reader attaches each member
 * record to the last interface and each param record to the last member, so record order carries
 * the structure. Registering and unregistering happen under the registry file's own lock.
 */
#include "platform/com/type_library_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/automation/error.h"
#include "platform/com/registry_file_format.h"

namespace kalvune::com {
namespace {

constexpr char16_t kSource[] = u"Kalvune";
constexpr const char* kExtension = ".typelib";

[[noreturn]] void RaiseMalformed(const std::string& origin, int line, std::string_view what) {
  Raise(error::kInvalidArgument, kSource,
        FromUtf8("type library " + origin + " line " + std::to_string(line) + ": " +
                 std::string(what)));
}

// Raises instead of writing a name that would split a record, so WriteTypeLibraryText throws
// before RegisterTypeLibrary has touched the disk.
std::string Field(TextView value) {
  if (value.find_first_of(u"\t\r\n") != TextView::npos) {
    Raise(error::kInvalidArgument, kSource,
          u"a type library name holds a tab or a line break: " + Text(value));
  }
  return ToUtf8(value);
}

const char* KindWord(MemberKind kind) {
  switch (kind) {
    case MemberKind::kMethod:
      return "method";
    case MemberKind::kPropertyGet:
      return "get";
    case MemberKind::kPropertyPut:
      return "put";
  }
  // Reached only for a value outside the three enumerators, which is then written as a method.
  return "method";
}

// A decimal field; raises for anything else.
int Number(const std::string& field, const std::string& origin, int line) {
  // At most six digits keeps std::stoi within int range, so it never throws: "65535" gives 65535,
  // while "-1", "" or "1234567" raise.
  if (field.empty() || field.size() > 6 ||
      !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    RaiseMalformed(origin, line, "expected a number, found \"" + field + "\"");
  }
  return std::stoi(field);
}

std::filesystem::path Folder(const RegistryFile& registry) {
  std::filesystem::path folder = registry.path();
  // Appends to the file name: ~/.config/kalvune/registry gives the folder
  // ~/.config/kalvune/registry.typelib.
  folder += ".typelib";
  return folder;
}

}  // namespace

std::filesystem::path TypeLibraryPath(const RegistryFile& registry, TextView name) {
  // Slashes, "." and ".." are refused so the result is one file directly inside the folder:
  // "KalvuneTest" gives "<folder>/KalvuneTest.typelib".
  if (name.empty() || name.find_first_of(u"/\\\t\r\n") != TextView::npos || name == u"." ||
      name == u"..") {
    Raise(error::kInvalidArgument, kSource, u"not a type library name: " + Text(name));
  }
  return Folder(registry) / (ToUtf8(name) + kExtension);
}

std::string WriteTypeLibraryText(const TypeLibrary& library) {
  std::ostringstream out;
  out << "library\t" << Field(library.name) << '\t' << library.major << '\t' << library.minor
      << '\n';
  for (const Interface& interface : library.interfaces) {
    out << "interface\t" << Field(interface.name) << '\n';
    for (const Member& member : interface.members) {
      // Types are written as the numbers of their VarType values and read back with the same cast.
      out << KindWord(member.kind) << '\t' << Field(member.name) << '\t'
          << static_cast<int>(member.result) << '\n';
      for (const Parameter& param : member.params) {
        out << "param\t" << Field(param.name) << '\t' << static_cast<int>(param.type) << '\t'
            << (param.role == ParameterRole::kPropertyString ? "property-string" : "value") << '\n';
      }
    }
  }
  for (const CoClass& coclass : library.classes) {
    out << "class\t" << Field(coclass.name) << '\t' << Field(coclass.prog_id) << '\t'
        << Field(coclass.default_interface) << '\t' << (coclass.creatable ? "creatable" : "-")
        << '\n';
  }
  return out.str();
}

TypeLibrary ReadTypeLibraryText(std::string_view text, const std::string& origin) {
  TypeLibrary library;
  bool named = false;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    // f always has an element, since SplitTabs returns one field for a line without tabs; a line
    // whose first field is no record word is skipped.
    const std::string& kind = f[0];
    auto expect = [&](std::size_t count) {
      if (f.size() != count)
        RaiseMalformed(origin, number,
                       "a " + kind + " record has " + std::to_string(count) + " fields");
    };
    if (kind == "library") {
      expect(4);
      library.name = FromUtf8(f[1]);
      library.major = static_cast<std::uint16_t>(Number(f[2], origin, number));
      library.minor = static_cast<std::uint16_t>(Number(f[3], origin, number));
      named = true;
    } else if (kind == "interface") {
      expect(2);
      library.interfaces.push_back(Interface{FromUtf8(f[1]), {}});
    } else if (kind == "method" || kind == "get" || kind == "put") {
      expect(3);
      if (library.interfaces.empty())
        RaiseMalformed(origin, number, "a member outside an interface");
      const MemberKind member_kind = kind == "method" ? MemberKind::kMethod
                                     : kind == "get"  ? MemberKind::kPropertyGet
                                                      : MemberKind::kPropertyPut;
      library.interfaces.back().members.push_back(Member{
          FromUtf8(f[1]), member_kind, {}, static_cast<VarType>(Number(f[2], origin, number))});
    } else if (kind == "param") {
      expect(4);
      if (library.interfaces.empty() || library.interfaces.back().members.empty()) {
        RaiseMalformed(origin, number, "a parameter outside a member");
      }
      if (f[3] != "value" && f[3] != "property-string") {
        RaiseMalformed(origin, number, "unknown parameter role \"" + f[3] + "\"");
      }
      library.interfaces.back().members.back().params.push_back(Parameter{
          FromUtf8(f[1]), static_cast<VarType>(Number(f[2], origin, number)),
          f[3] == "property-string" ? ParameterRole::kPropertyString : ParameterRole::kValue});
    } else if (kind == "class") {
      expect(5);
      // Any fifth field other than "creatable" reads as not creatable, including the "-" the
      // writer puts there.
      library.classes.push_back(
          CoClass{FromUtf8(f[1]), FromUtf8(f[2]), FromUtf8(f[3]), f[4] == "creatable"});
    }
  }
  if (!named) RaiseMalformed(origin, 1, "no library record");
  return library;
}

void RegisterTypeLibrary(const RegistryFile& registry, const TypeLibrary& library) {
  const std::filesystem::path path = TypeLibraryPath(registry, library.name);
  // The text is built before any folder or lock is made, so a bad name fails with no side effects.
  const std::string text = WriteTypeLibraryText(library);
  // This overload throws std::filesystem::filesystem_error on failure rather than raising error
  // 75.
  std::filesystem::create_directories(path.parent_path());
  // The same lock as the registry file, so two processes registering a library and their classes
  // never interleave.
  const RegistryFileLock lock(registry.path());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Flushing first makes a failed write show in the stream state before the check.
    if (!out) RaiseRegistryFileError(temporary, "cannot write");
  }
  std::error_code failed;
  std::filesystem::rename(temporary, path, failed);
  if (failed) {
    // RaiseRegistryFileError reports strerror(errno), so errno is set from the rename's error
    // first.
    errno = failed.value();
    RaiseRegistryFileError(path, "cannot replace");
  }
}

void UnregisterTypeLibrary(const RegistryFile& registry, TextView name) {
  const std::filesystem::path path = TypeLibraryPath(registry, name);
  // A library that is not registered is not an error; a failed removal is ignored too.
  if (!std::filesystem::exists(path)) return;
  const RegistryFileLock lock(registry.path());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::vector<TypeLibrary> RegisteredTypeLibraries(const RegistryFile& registry) {
  std::vector<std::filesystem::path> paths;
  std::error_code missing;
  // A missing folder sets missing and the loop runs zero times, giving no libraries; only the
  // ".typelib" extension counts, so "X.typelib.tmp" is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(Folder(registry), missing)) {
    if (entry.path().extension() == kExtension) paths.push_back(entry.path());
  }
  // Sorting by path gives an order independent of the directory's listing order.
  std::sort(paths.begin(), paths.end());
  std::vector<TypeLibrary> libraries;
  for (const std::filesystem::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // One malformed file raises for the whole listing, naming that file's path.
    libraries.push_back(ReadTypeLibraryText(text.str(), path.string()));
  }
  return libraries;
}

}  // namespace kalvune::com

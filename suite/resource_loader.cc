/*
 * Implements the resource loader. A base name is set first; setting a language then reads
 * BASE_LANGUAGE.txt from the resource folder into a map, and LoadString looks texts up in that
 * map. Both names are checked to hold only letters, digits, "_" and "-" before they reach a path.
 * The late-bound Invoke maps both properties, for reading and writing, and the two methods onto
 * these members.
 */
#include "suite/resource_loader.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/automation/error.h"
#include "platform/com/class_registry.h"

namespace kalvune::suite {

namespace {

constexpr TextView kSource = u"Tamrel.Loader";
constexpr std::int32_t kFileNotFound = 53;

void RequireName(TextView name, TextView what) {
  // An empty name starts out invalid, and the loop keeps valid false once any character falls
  // outside the allowed set. Example: "ENG" passes; "../x" fails on the dot.
  bool valid = !name.empty();
  for (const char16_t c : name) {
    valid = valid && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                      (c >= u'0' && c <= u'9') || c == u'_' || c == u'-');
  }
  if (!valid) {
    Raise(error::kInvalidArgument, Text(kSource),
          u"Invalid " + Text(what) + u" \"" + Text(name) + u"\"");
  }
}

std::unordered_map<Text, Text> ReadResourceFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A missing or unreadable file raises 53 before any map is built, so the caller's existing
  // translations stay in place.
  if (!in) {
    Raise(kFileNotFound, Text(kSource), u"No resource file " + FromUtf8(path.string()));
  }
  std::unordered_map<Text, Text> translations;
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return that CRLF files leave, so a translation does not end with it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    // Lines without a TAB are skipped like comments. Only the first TAB splits the line, so a
    // translation may itself hold TABs.
    if (line.empty() || line.front() == '#' || tab == std::string::npos) continue;
    // emplace leaves an existing key unchanged, so the first line for a given text wins.
    translations.emplace(FromUtf8(std::string_view(line).substr(0, tab)),
                         FromUtf8(std::string_view(line).substr(tab + 1)));
  }
  return translations;
}

}  // namespace

std::filesystem::path ResourceFolder() {
  // An empty KALVUNE_RESOURCES counts as unset and falls back to the compiled-in folder.
  if (const char* folder = std::getenv("KALVUNE_RESOURCES"); folder && *folder) return folder;
  return KALVUNE_RESOURCE_DIR;
}

void ResourceLoader::SetResFileBaseName(TextView name) {
  RequireName(name, u"resource file base name");
  base_name_ = Text(name);
}

void ResourceLoader::SetLanguageID(TextView language) {
  RequireName(language, u"language code");
  // The language code is checked before the base name, so an invalid code raises for the code even
  // when no base name is set.
  if (base_name_.empty()) {
    Raise(error::kInvalidArgument, Text(kSource), u"No resource file base name is set");
  }
  // Example: base name Quelmar and language eng read Quelmar_ENG.txt, while LanguageID keeps "eng"
  // as given.
  const Text file = base_name_ + u"_" + ToUpper(language) + u".txt";
  // translations_ is replaced only after the whole file has been read, and language_ is set last,
  // so a raise leaves both as they were.
  translations_ = ReadResourceFile(ResourceFolder() / ToUtf8(file));
  language_ = Text(language);
}

Text ResourceLoader::LoadString(TextView text) const {
  const auto found = translations_.find(Text(text));
  // A text the map does not hold comes back as given, which is also what happens when nothing is
  // loaded.
  return found == translations_.end() ? Text(text) : found->second;
}

// base_name_ is kept, so a later SetLanguageID can load again without setting the base name again.
void ResourceLoader::Unload() {
  translations_.clear();
  language_.clear();
}

Variant ResourceLoader::Invoke(TextView member, CallKind kind, Arguments args) {
  static const MemberTable<ResourceLoader> members = [] {
    MemberTable<ResourceLoader> t;
    t.Property(u"ResFileBaseName", 0, [](ResourceLoader& self, CallKind kind, Arguments args) {
      if (kind == CallKind::kPropertyPut) {
        // For a property put, the new value is the last argument.
        self.SetResFileBaseName(ToText(args.back()));
        return Variant();
      }
      return Variant(self.ResFileBaseName());
    });
    t.Property(u"LanguageID", 0, [](ResourceLoader& self, CallKind kind, Arguments args) {
      if (kind == CallKind::kPropertyPut) {
        self.SetLanguageID(ToText(args.back()));
        return Variant();
      }
      return Variant(self.LanguageID());
    });
    t.Method(u"LoadString", 1, [](ResourceLoader& self, CallKind, Arguments args) {
      return Variant(self.LoadString(ToText(args[0])));
    });
    t.Method(u"Unload", 0, [](ResourceLoader& self, CallKind, Arguments) {
      self.Unload();
      return Variant();
    });
    return t;
  }();
  return members.Invoke(*this, member, kind, args);
}

void RegisterResourceLoader() {
  com::RegisterBuiltInClass<ResourceLoader>(u"Tamrel.Loader",
                                            u"{B1DE50C4-8F37-4858-BF08-C175EF0368A1}");
}

}  // namespace kalvune::suite

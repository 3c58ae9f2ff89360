// "Tamrel.Loader": the suite's resource loader, which translates a component's message texts.
//
//   loader = CreateObject("Tamrel.Loader")
//   loader.ResFileBaseName = "Quelmar"
//   loader.LanguageID = "ENG"          ' reads Quelmar_ENG.txt; raises when there is none
//   text = loader.LoadString("没有数据")  ' "No data"
//   loader.Unload
//
// Resource files are named BASE_LANGUAGE.txt, the language code upper-cased, and live in the
// resource folder: $KALVUNE_RESOURCES when set, else the folder compiled into the suite (the
// source tree's suite/resources). A file is UTF-8 text with one translation per line: the message
// text exactly as the component writes it, one TAB character, the translation. Empty lines and
// lines that begin with "#" are skipped. Base names and language codes hold only letters, digits,
// "_" and "-", so that no name can reach outside the folder.
#pragma once

#include <filesystem>
#include <unordered_map>

#include "platform/automation/dispatch.h"

namespace kalvune::suite {

class ResourceLoader : public Object {
 public:
  const Text& ResFileBaseName() const { return base_name_; }
  // Raises 5 for a name with other characters than letters, digits, "_" and "-".
  void SetResFileBaseName(TextView name);

  const Text& LanguageID() const { return language_; }
  // Reads the resource file of the language. Raises 5 for a code that is no valid name or when
  // no base name was set, and 53 (file not found) when the folder holds no file for it; the
  // translations loaded before stay then.
  void SetLanguageID(TextView language);

  // The translation of `text`, or `text` unchanged when the loaded file does not list it (or
  // nothing is loaded).
  Text LoadString(TextView text) const;

  // Drops the loaded translations.
  void Unload();

  // Late-bound members: ResFileBaseName and LanguageID (read and write), LoadString(text),
  // Unload.
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Loader"; }

 private:
  Text base_name_;
  Text language_;
  std::unordered_map<Text, Text> translations_;
};

// The resource folder: $KALVUNE_RESOURCES, else the compiled-in folder.
std::filesystem::path ResourceFolder();

// Registers the loader under "Tamrel.Loader" in the process's class registry.
void RegisterResourceLoader();

}  // namespace kalvune::suite

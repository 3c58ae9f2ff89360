/*
 * Tests ResourceLoader, which turns a message into its translation from the resource file picked
 * by a base name and a language ID, both directly and through late binding by ProgID. Every test
 * sets the base name before the language, because setting a language without a base raises
 * kInvalidArgument. A failed language change keeps the strings already loaded. Text that a file
 * has no entry for, or any text after Unload, comes back as given. The KALVUNE_RESOURCES
 * environment variable chooses the folder the files are read from.
 */
#include "suite/resource_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/automation/automation_testing.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/com/temporary_registry.h"
#include "tests/support/raises_automation_error.h"
#include "tests/support/test_databases.h"

using kalvune::testing::RaisesAutomationError;

namespace kalvune::suite {
namespace {

TEST(ResourceLoaderTest, ShipsTheFourMessagesInEnglishAndTraditionalChinese) {
  struct Case {
    const char16_t *message, *english, *traditional;
  };
  // The last case has no entry in either file, so both loaders give the message back unchanged.
  const Case cases[] = {
      {u"没有数据", u"No data", u"沒有數據"},
      {u"计算错误,请重试", u"Calculation error, please try again", u"計算錯誤,請重試"},
      {u"没有指标.请使用指标重算功能.",
       u"No indicators. Please use the indicator recalculation function.",
       u"沒有指標.請使用指標重算功能."},
      {u"多核算项目FDetailID建立错误",
       u"Failed to create the FDetailID of a multi-item combination",
       u"多核算項目FDetailID建立錯誤"},
      {u"未知的文本", u"未知的文本", u"未知的文本"},
  };
  ResourceLoader english, traditional;
  english.SetResFileBaseName(u"Quelmar");
  english.SetLanguageID(u"ENG");
  traditional.SetResFileBaseName(u"Quelmar");
  // The two loaders share a base name but load separate files, so each answers in its own
  // language.
  traditional.SetLanguageID(u"cht");
  for (const Case& c : cases) {
    EXPECT_EQ(english.LoadString(c.message), c.english);
    EXPECT_EQ(traditional.LoadString(c.message), c.traditional);
  }
  // LanguageID gives back the ID as it was set, lower case included, not a normalised form.
  EXPECT_EQ(traditional.LanguageID(), u"cht");
}

TEST(ResourceLoaderTest, LanguageWithoutResourcesRaisesAndKeepsWhatWasLoaded) {
  ResourceLoader loader;
  loader.SetResFileBaseName(u"Quelmar");
  loader.SetLanguageID(u"ENG");
  // "FRA" has no resource file and raises 53; the empty ID, one holding a path and one with a
  // leading blank are refused as invalid arguments.
  EXPECT_THAT([&] { loader.SetLanguageID(u"FRA"); }, RaisesAutomationError(53));
  EXPECT_THAT([&] { loader.SetLanguageID(u""); }, RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { loader.SetLanguageID(u"../ENG"); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { loader.SetLanguageID(u" CHS"); },
              RaisesAutomationError(error::kInvalidArgument));
  // None of the failed changes touched the loader: it still has "ENG" and its translations.
  EXPECT_EQ(loader.LanguageID(), u"ENG");
  EXPECT_EQ(loader.LoadString(u"没有数据"), u"No data");

  // With no base name yet, no language can be set; a base name holding a slash is refused as well.
  ResourceLoader without_base;
  EXPECT_THAT([&] { without_base.SetLanguageID(u"ENG"); },
              RaisesAutomationError(error::kInvalidArgument));
  EXPECT_THAT([&] { without_base.SetResFileBaseName(u"a/b"); },
              RaisesAutomationError(error::kInvalidArgument));
}

TEST(ResourceLoaderTest, UnloadDropsTheTranslations) {
  ResourceLoader loader;
  loader.SetResFileBaseName(u"Quelmar");
  loader.SetLanguageID(u"ENG");
  loader.Unload();
  // After Unload the lookup finds nothing and gives back its key.
  EXPECT_EQ(loader.LoadString(u"没有数据"), u"没有数据");
}

TEST(ResourceLoaderTest, EnvironmentChoosesTheFolderAndFilesMaySkipLines) {
  const std::filesystem::path folder = testing::MakeTempDir("kalvune-resources");
  // This file has a comment line, a blank line and a line with no tab; the "Hallo" line ends in
  // "\r\n", and the expected "Guten Tag" shows that the carriage return is not kept.
  std::ofstream(folder / "App_DEU.txt") << "# comment\n\nno tab here\nHallo\tGuten Tag\r\n"
                                        << "没有数据\tKeine Daten\n";
  // The variable is set only for this scope; while it is set, ResourceFolder answers with it.
  com::ScopedEnvironmentVariable variable("KALVUNE_RESOURCES", folder.string());
  EXPECT_EQ(ResourceFolder(), folder);
  ResourceLoader loader;
  loader.SetResFileBaseName(u"App");
  // "Deu" finds App_DEU.txt, so the ID's case does not matter for finding the file.
  loader.SetLanguageID(u"Deu");
  EXPECT_EQ(loader.LoadString(u"Hallo"), u"Guten Tag");
  EXPECT_EQ(loader.LoadString(u"没有数据"), u"Keine Daten");
  // A line without a tab makes no entry, so its text comes back unchanged.
  EXPECT_EQ(loader.LoadString(u"no tab here"), u"no tab here");
  // The compiled-in folder is not consulted while the variable is set.
  loader.SetResFileBaseName(u"Quelmar");
  // Quelmar loaded earlier from the default folder, yet raises 53 here because the temporary
  // folder has no such file.
  EXPECT_THAT([&] { loader.SetLanguageID(u"ENG"); }, RaisesAutomationError(53));
  std::filesystem::remove_all(folder);
}

TEST(ResourceLoaderTest, AnswersLateBoundCallsByProgId) {
  // The class must be registered before CreateObject can find its ProgID.
  RegisterResourceLoader();
  const Ref<Object> loader = com::CreateObject(u"tamrel.loader");
  PutMember(loader, u"ResFileBaseName", Variant(u"Quelmar"));
  PutMember(loader, u"LanguageID", Variant(u"ENG"));
  std::vector<Variant> args{Variant(u"计算错误,请重试")};
  EXPECT_EQ(CallMember(loader, u"LoadString", args),
            Variant(u"Calculation error, please try again"));
  EXPECT_EQ(GetMember(loader, u"LanguageID"), Variant(u"ENG"));
  // Unload through late binding takes no arguments and has the same effect as the direct call.
  CallMember(loader, u"Unload", {});
  EXPECT_EQ(CallMember(loader, u"LoadString", {Variant(u"没有数据")}), Variant(u"没有数据"));
}

}  // namespace
}  // namespace kalvune::suite

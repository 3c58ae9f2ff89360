/*
 * Tests TranslateText, LanguageName and LanguageReplace. Each TranslateText test registers
 * FakeLoader objects under the loader's ProgID and runs its calls on a new thread, so the
 * thread-local cache starts empty. The test then reads the LoaderScript, where each loader records
 * every property put, Unload and LoadString it receives, tagged with its creation number. The
 * script's flags make the next creation, Unload, LanguageID put or LoadString answer fail, which
 * drives TranslateText into its error handler at a chosen step.
 */
#include "globals/localised_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"

namespace kalvune::globals {
namespace {

// What the fake loaders of one test did, in order: "1 ResFileBaseName=Quelmar",
// "1 LanguageID=ENG", "1 LoadString 没有数据", "1 Unload".
struct LoaderScript {
  std::vector<std::string> events;
  int created = 0;
  bool fail_create = false;
  bool fail_unload = false;
  bool fail_language = false;
  bool answer_object = false;
};

// A loader whose LoadString answers "[" + its LanguageID + "]" + the text. An untouched LanguageID
// gives "[]" at the head of the answer.
class FakeLoader : public Object {
 public:
  // Numbers each loader by creation order from 1, the prefix of its events.
  explicit FakeLoader(LoaderScript& script) : script_(script), id_(++script.created) {}

  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    const std::string name = std::to_string(id_) + " " + ToUtf8(member);
    if (kind == CallKind::kPropertyPut) {
      // The put is recorded before a failing LanguageID raises, so the event appears even when the
      // put fails.
      script_.events.push_back(name + "=" + ToUtf8(ToText(args.back())));
      if (member == u"LanguageID") {
        if (script_.fail_language) Raise(53, u"FakeLoader", u"no such language");
        language_ = ToText(args.back());
      }
      return {};
    }
    // Unload is recorded before it raises, so a failed unload still shows in the events.
    if (member == u"Unload") {
      script_.events.push_back(name);
      if (script_.fail_unload) Raise(5, u"FakeLoader", u"cannot unload");
      return {};
    }
    // Any other call is taken as LoadString and records its first argument, the text TranslateText
    // has already trimmed.
    script_.events.push_back(name + " " + ToUtf8(ToText(args[0])));
    if (script_.answer_object) return Variant(New<Object>());
    return Variant(u"[" + language_ + u"]" + ToText(args[0]));
  }

 private:
  LoaderScript& script_;
  int id_;
  Text language_;
};

// Runs `body` on a new thread, whose translation cache starts empty, with fake loaders
// registered under the loader's ProgID.
void OnFreshThread(LoaderScript& script, const std::function<void()>& body) {
  // While fail_create is set the factory raises before constructing, so `created` counts only
  // loaders that exist.
  com::ScopedClassRegistration fake(u"Tamrel.Loader", [&script]() -> Ref<Object> {
    if (script.fail_create) Raise(error::kCannotCreateObject, u"Kalvune", u"cannot create");
    return New<FakeLoader>(script);
  });
  // Joined before returning, so the test reads the script only after the thread's calls have
  // finished.
  std::thread thread(body);
  thread.join();
}

// The blank check comes before the language check, so even "ENG" and the empty code create no
// loader.
TEST(TranslateTextTest, BlankTextGivesEmptyTextWithoutALoader) {
  LoaderScript script;
  OnFreshThread(script, [] {
    for (const char16_t* language : {u"CHS", u"ENG", u""}) {
      EXPECT_EQ(TranslateText(u"", language), u"");
      EXPECT_EQ(TranslateText(u"   ", language), u"");
    }
  });
  EXPECT_EQ(script.created, 0);
}

// The base-language path returns `text` as passed, without trimming.
TEST(TranslateTextTest, BaseLanguageInAnyCaseKeepsTheTextWithItsSpaces) {
  LoaderScript script;
  OnFreshThread(script, [] {
    for (const char16_t* language : {u"CHS", u"chs", u"cHs"}) {
      EXPECT_EQ(TranslateText(u" 没有数据 ", language), u" 没有数据 ");
    }
  });
  EXPECT_EQ(script.created, 0);
}

TEST(TranslateTextTest, OtherCodesAskTheLoaderForTheTrimmedText) {
  LoaderScript script;
  OnFreshThread(script, [] {
    // " CHS" differs from "CHS" after upper-casing, so it goes to a loader. The empty code then
    // differs from the cached " CHS", which unloads loader 1 and creates loader 2.
    EXPECT_EQ(TranslateText(u" 没有数据 ", u" CHS"), u"[ CHS]没有数据");
    EXPECT_EQ(TranslateText(u"没有数据", u""), u"[]没有数据");
  });
  EXPECT_EQ(script.events, (std::vector<std::string>{"1 ResFileBaseName=Quelmar",
                                                     "1 LanguageID= CHS", "1 LoadString 没有数据",
                                                     "1 Unload", "2 ResFileBaseName=Quelmar",
                                                     "2 LanguageID=", "2 LoadString 没有数据"}));
}

// The cache compares codes exactly, so the second thread's "eng" after "ENG" makes a new loader.
// That gives 4 creations and 3 unloads, and the first thread's loader is never unloaded.
TEST(TranslateTextTest, OneLoaderPerLanguageRunOnEachThread) {
  LoaderScript script;
  OnFreshThread(script, [] {
    TranslateText(u"a", u"ENG");
    TranslateText(u"b", u"ENG");
  });
  EXPECT_EQ(script.created, 1);
  OnFreshThread(script, [] {
    TranslateText(u"a", u"ENG");
    TranslateText(u"a", u"CHT");
    TranslateText(u"a", u"ENG");
    TranslateText(u"a", u"eng");
  });
  // The second thread starts without a loader: 4 more creations, 3 unloads.
  EXPECT_EQ(script.created, 5);
  EXPECT_EQ(std::count_if(script.events.begin(), script.events.end(),
                          [](const std::string& e) { return e.ends_with(" Unload"); }),
            3);
}

// A failed creation leaves the cache without a loader. The result is already trimmed when it
// fails, and the next call tries to create again.
TEST(TranslateTextTest, FailedCreationReturnsTrimmedTextAndRetries) {
  LoaderScript script;
  script.fail_create = true;
  OnFreshThread(script, [&script] {
    EXPECT_EQ(TranslateText(u" 计算错误,请重试 ", u"ENG"), u"计算错误,请重试");
    EXPECT_EQ(TranslateText(u"计算错误,请重试", u"ENG"), u"计算错误,请重试");
    script.fail_create = false;
    EXPECT_EQ(TranslateText(u"计算错误,请重试", u"ENG"), u"[ENG]计算错误,请重试");
  });
  EXPECT_EQ(script.created, 1);
}

// Unload raises before the reset, so loader 1 stays cached under "ENG". The "CHT" call answers its
// trimmed text, and a later "ENG" call reuses loader 1.
TEST(TranslateTextTest, FailedUnloadKeepsTheOldLoaderForTheNextCall) {
  LoaderScript script;
  OnFreshThread(script, [&script] {
    TranslateText(u"a", u"ENG");
    script.fail_unload = true;
    EXPECT_EQ(TranslateText(u"a", u"CHT"), u"a");
    EXPECT_EQ(TranslateText(u"a", u"ENG"), u"[ENG]a");  // the old loader, still cached
    script.fail_unload = false;
    EXPECT_EQ(TranslateText(u"a", u"CHT"), u"[CHT]a");
  });
  EXPECT_EQ(script.created, 2);
}

// Loader 1 is unloaded and loader 2 cached, but the LanguageID put raises before the cached code
// changes. The next "ENG" call therefore finds a match and asks loader 2, whose language is empty.
TEST(TranslateTextTest, FailedLanguageKeepsTheNewLoaderUnderTheEarlierLanguage) {
  LoaderScript script;
  OnFreshThread(script, [&script] {
    TranslateText(u"a", u"ENG");
    script.fail_language = true;
    EXPECT_EQ(TranslateText(u" a ", u"XXX"), u"a");
    script.fail_language = false;
    // Loader 2 is cached under "ENG" although it never accepted a language.
    EXPECT_EQ(TranslateText(u"a", u"ENG"), u"[]a");
  });
  EXPECT_EQ(script.created, 2);
  EXPECT_EQ(script.events.back(), "2 LoadString a");
}

// Converting the object answer to text fails inside the handler, so `result` keeps the trimmed
// text set before the call.
TEST(TranslateTextTest, AnswerThatIsNoTextGivesTheTrimmedText) {
  LoaderScript script;
  script.answer_object = true;
  OnFreshThread(script, [] { EXPECT_EQ(TranslateText(u" 没有数据", u"ENG"), u"没有数据"); });
}

// The pending error is saved before the call and restored after it, both when the loader answers
// and when creation fails.
TEST(TranslateTextTest, PendingErrorSurvivesSuccessAndFailure) {
  LoaderScript script;
  OnFreshThread(script, [&script] {
    for (bool fail : {false, true}) {
      script.fail_create = fail;
      Err().Set(AutomationError(10000, u"GetZBHTML_2", u"描述", u"help.chm", 17));
      TranslateText(u"没有数据", u"CHT");
      EXPECT_EQ(Err().number(), 10000);
      EXPECT_EQ(Err().source(), u"GetZBHTML_2");
      EXPECT_EQ(Err().description(), u"描述");
      EXPECT_EQ(Err().help_file(), u"help.chm");
      EXPECT_EQ(Err().help_context(), 17);
      Err().Clear();
    }
    // Nothing pending before: nothing pending after, even when the translation failed.
    TranslateText(u"没有数据", u"ENG");
    EXPECT_FALSE(Err().pending());
  });
}

// The code is appended exactly as given, with no trimming or case change. Only a case-insensitive
// "CHS" and the empty code leave the name alone.
TEST(LanguageNameTest, AppendsTheCodeUnlessBaseOrEmpty) {
  struct Case {
    const char16_t *name, *language, *expected;
  };
  for (const Case& c : std::vector<Case>{{u"t_Item", u"ENG", u"t_Item_ENG"},
                                         {u"t_Item", u"eNg", u"t_Item_eNg"},
                                         {u"t_Item", u" CHT", u"t_Item_ CHT"},
                                         {u"t_Item", u"CHS", u"t_Item"},
                                         {u"t_Item", u"chs", u"t_Item"},
                                         {u"t_Item", u"", u"t_Item"}}) {
    EXPECT_EQ(LanguageName(c.name, c.language), c.expected) << ToUtf8(c.language);
  }
}

// The search restarts after each match: "FF" in "FFF" matches at 0, and the lone "F" left gives
// "FF_LF". A plain substring match also rewrites "t_ItemClass".
TEST(LanguageReplaceTest, ReplacesEveryExactOccurrenceOnce) {
  struct Case {
    const char16_t *find, *text, *language, *expected;
  };
  for (const Case& c : std::vector<Case>{
           {u"F", u"FF", u"L", u"F_LF_L"},
           {u"F", u"fF", u"L", u"fF_L"},
           {u"FF", u"FFF", u"L", u"FF_LF"},
           {u"F", u"FF", u"CHS", u"FF"},
           {u"F", u"FF", u"", u"FF"},
           {u"", u"FF", u"L", u"FF"},
           {u"t_Item", u"select * from t_Item, t_ItemClass", u"ENG",
            u"select * from t_Item_ENG, t_Item_ENGClass"},
       }) {
    EXPECT_EQ(LanguageReplace(c.find, c.text, c.language), c.expected) << ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace kalvune::globals

#include "globals/localised_text.h"

#include <vector>

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/com/class_registry.h"
#include "platform/complus/error_handler.h"

namespace kalvune::globals {

namespace {

// The thread's resource loader and the language it was set up for. Apartment threading makes
// this per-thread state enough: a loader is only ever used by the thread that created it.
struct TranslationCache {
  Ref<Object> loader;
  Text language;
};

thread_local TranslationCache translation_cache;

bool IsBaseLanguage(TextView language) { return ToUpper(language) == u"CHS"; }

// The loader of the thread, set up for `language`. Each step that fails leaves the cache as the
// steps before it left it, so that the next call picks up where this one stopped.
const Ref<Object>& LoaderFor(TextView language) {
  TranslationCache& cache = translation_cache;
  if (cache.loader && cache.language == language) return cache.loader;
  if (cache.loader) {
    CallMember(cache.loader, u"Unload", {});
    cache.loader.reset();
  }
  cache.loader = com::CreateObject(u"Tamrel.Loader");
  PutMember(cache.loader, u"ResFileBaseName", Variant(u"Quelmar"));
  PutMember(cache.loader, u"LanguageID", Variant(language));
  cache.language = Text(language);
  return cache.loader;
}

}  // namespace

Text TranslateText(TextView text, TextView language) {
  // Callers translate from inside their error handlers: the error they are handling must
  // survive whatever happens here.
  const bool restore = Err().pending();
  const CurrentError saved = Err();
  // A failure answers what `result` holds when it happens.
  Text result(text);
  WithErrorHandler(
      [&] {
        if (IsBlank(text)) {
          result.clear();
        } else if (!IsBaseLanguage(language)) {
          result = Text(TrimSpaces(text));
          std::vector<Variant> args{Variant(result)};
          const Ref<Object>& loader = LoaderFor(language);
          result = ToText(CallMember(loader, u"LoadString", args));
        }
      },
      [] {});
  if (restore) Err() = saved;
  return result;
}

Text LanguageName(TextView name, TextView language) {
  if (language.empty() || IsBaseLanguage(language)) return Text(name);
  Text result(name);
  result += u'_';
  result += language;
  return result;
}

Text LanguageReplace(TextView find, TextView text, TextView language) {
  if (find.empty()) return Text(text);
  const Text replacement = LanguageName(find, language);
  Text result;
  std::size_t from = 0;
  for (std::size_t at = text.find(find); at != TextView::npos; at = text.find(find, from)) {
    result.append(text.substr(from, at - from)).append(replacement);
    from = at + find.size();
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace kalvune::globals

// Localised message texts.
//
// The component writes its messages in Simplified Chinese, the language whose code is "CHS".
// TranslateText turns such a message into the language of a request through the suite's resource
// loader ("Tamrel.Loader"), which it keeps per thread: one loader, set up for the last language
// that the thread asked for, reused while the language stays the same.
#pragma once

#include "platform/automation/text.h"

namespace kalvune::globals {

// The message in the given language. "CHS" in any letter case returns the text unchanged; a blank
// text returns the empty text; any other code (the empty code included) asks the thread's loader
// for the trimmed text. Never raises: when no translation can be had the answer is the trimmed
// text. The thread's current error is the same afterwards as before.
Text TranslateText(TextView text, TextView language);

// The language-specific form of a name: the name itself for "CHS" (any letter case) or an empty
// code, otherwise the name, "_" and the code as given.
Text LanguageName(TextView name, TextView language);

// `text` with every occurrence of `find` (exact, left to right, not overlapping) replaced by
// LanguageName(find, language). An empty `find` leaves the text unchanged.
Text LanguageReplace(TextView find, TextView text, TextView language);

}  // namespace kalvune::globals

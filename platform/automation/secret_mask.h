// The one rule by which secrets are kept out of every log, metric, error answer and readiness
// report: the suite's log file, the host's request log, its metrics' labels and the reasons it
// gives for a database that it cannot open or does not allow.
#pragma once

#include "platform/automation/text.h"

namespace kalvune {

// `text` with the value of every secret property replaced by "***": a key = value pair whose key
// names a secret (it contains, in any letter case, "pwd", "pass", "secret", "token", "apikey" or
// "credential"), wherever it stands: in a property string, inside a braced connect string or in
// free text such as a driver's message. A braced value is masked up to its closing brace; any
// other value up to the next ";" or "}".
Text MaskSecrets(TextView text);

// `text` with every occurrence of one secret known by its value (a password that a driver's or a
// server's message quotes without its key) written as "***". A secret of fewer than three
// characters is not looked for: it would mask ordinary words, and guards nothing.
Text MaskKnownSecret(TextView text, TextView secret);

}  // namespace kalvune

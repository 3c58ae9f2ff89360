// What every fuzz target shares: how its bytes become text, and how it reports a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/automation/text.h"

namespace kalvune::fuzz {

// The input as automation text. Input that starts with the byte 0xFF is read as UTF-16LE code
// units as they come, so that lone surrogates and other units that UTF-8 cannot carry reach the
// code; any other input is UTF-8, with ill-formed sequences replaced by U+FFFD.
inline Text TextOf(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] != 0xFF) {
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  Text text;
  text.reserve(size / 2);
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

// Stops the run with a report when a rule that must hold is broken; libFuzzer keeps the input
// as a crash.
inline void Require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken rule: %s\n", rule);
  std::abort();
}

}  // namespace kalvune::fuzz

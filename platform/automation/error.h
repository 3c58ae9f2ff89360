// Automation errors: the one exception type of the system, and the thread's current error.
//
// Every failure inside Kalvune is raised as an AutomationError. It is converted exactly once, at
// the edge: to a failure code at the module boundary, to a JSON envelope in the HTTP host, to an
// exit status on the command line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/automation/text.h"

namespace kalvune {

// Error numbers of the automation runtime and of the data access layer.
namespace error {
inline constexpr std::int32_t kInvalidArgument = 5;
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kDivisionByZero = 11;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kObjectNotSet = 91;
inline constexpr std::int32_t kInvalidUseOfNull = 94;
inline constexpr std::int32_t kObjectRequired = 424;
inline constexpr std::int32_t kCannotCreateObject = 429;
inline constexpr std::int32_t kAutomationError = 440;
inline constexpr std::int32_t kNoSuchMember = 438;
inline constexpr std::int32_t kWrongArgumentCount = 450;
inline constexpr std::int32_t kDuplicateKey = 457;
// Data access: either BOF or EOF is true, or the current record has been deleted.
inline constexpr std::int32_t kNoCurrentRecord = 3021;
// The failure code that a provider failure carries (E_FAIL).
inline constexpr std::int32_t kProviderFailure = static_cast<std::int32_t>(0x80004005u);
// Base of interface-defined errors (severity error, facility ITF).
inline constexpr std::int32_t kInterfaceErrorBase = static_cast<std::int32_t>(0x80040000u);
}  // namespace error

// The runtime's own description of a standard error number ("Type mismatch"); empty when the
// number is not one of the runtime's.
Text StandardDescription(std::int32_t number);

// The failure code (HRESULT) by which a caller across the module boundary sees an error number:
// a number from 1 to 65535 becomes 0x800A0000 + number, any other number is the code itself
// (so 0, no error, stays 0).
std::uint32_t FailureCode(std::int32_t number);

class AutomationError : public std::exception {
 public:
  AutomationError(std::int32_t number, Text source, Text description, Text help_file = {},
                  std::int32_t help_context = 0);

  std::int32_t number() const { return number_; }
  const Text& source() const { return source_; }
  const Text& description() const { return description_; }
  const Text& help_file() const { return help_file_; }
  std::int32_t help_context() const { return help_context_; }

  // The description in UTF-8.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::int32_t number_;
  Text source_;
  Text description_;
  Text help_file_;
  std::int32_t help_context_;
  std::string what_;
};

// Raises an error. With an empty description the runtime's standard description is used.
[[noreturn]] void Raise(std::int32_t number, Text source, Text description = {});

// Raises one of the runtime's own errors (source "Kalvune", standard description).
[[noreturn]] void RaiseRuntimeError(std::int32_t number);

// The error that a catch block is handling, as an AutomationError. Other exceptions are
// translated: std::bad_alloc to 7, anything else to 440 with its what() as description.
// Call it only inside a catch block.
AutomationError CaughtError();

// The thread's current error (the runtime's Err object). A handler sets it while it runs and
// clears it when it finishes; procedures that may run inside a handler save and restore it.
class CurrentError {
 public:
  std::int32_t number() const { return number_; }
  const Text& source() const { return source_; }
  const Text& description() const { return description_; }
  const Text& help_file() const { return help_file_; }
  std::int32_t help_context() const { return help_context_; }

  void set_number(std::int32_t number) { number_ = number; }
  void set_source(Text source) { source_ = std::move(source); }
  void set_description(Text description) { description_ = std::move(description); }
  void set_help_file(Text help_file) { help_file_ = std::move(help_file); }
  void set_help_context(std::int32_t help_context) { help_context_ = help_context; }

  bool pending() const { return number_ != 0; }
  void Set(const AutomationError& error);
  void Clear();
  // The current error as an exception, to raise it again.
  AutomationError ToException() const;

 private:
  std::int32_t number_ = 0;
  Text source_;
  Text description_;
  Text help_file_;
  std::int32_t help_context_ = 0;
};

// The calling thread's current error.
CurrentError& Err();

// An error handler in progress: on construction the caught error becomes the current error, on
// destruction the current error is cleared, as when a handler finishes and its procedure returns.
// Construct it first thing in a catch block.
class HandledError {
 public:
  HandledError();
  ~HandledError();
  HandledError(const HandledError&) = delete;
  HandledError& operator=(const HandledError&) = delete;
};

}  // namespace kalvune

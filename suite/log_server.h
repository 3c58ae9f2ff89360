// "Oskrun.LogServer": the suite's log service, as the component reaches it by late binding.
//
//   written = CreateInstance("Oskrun.LogServer").WriteLog(props, text, number[, extra])
//
// WriteLog appends one record to the suite's log file (suite/log_file.h):
//   {"service":"Oskrun.LogServer","event":"record","user":...,"props":...,"text":...,
//    "number":N[,"extra":...]}
// "user" is the property string's "UserID" as written, "props" the whole property string; every
// text is masked of secrets (the connect string's password above all). "extra" is there exactly
// when the caller passed a fourth argument, empty or not. It returns True when the record was
// written and False when the log file could not be written; another number of arguments than
// three or four raises 450.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/automation/dispatch.h"

namespace kalvune::suite {

class LogServer : public Object {
 public:
  bool WriteLog(TextView props, TextView text, std::int32_t number,
                const std::optional<Text>& extra);

  // Late-bound members: WriteLog(props, text, number[, extra]).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"LogServer"; }
};

// Registers the log service under "Oskrun.LogServer" in the process's class registry.
void RegisterLogServer();

}  // namespace kalvune::suite

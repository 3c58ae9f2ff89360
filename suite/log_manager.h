// "Lumvar.LogManager": the suite's log manager, as the component reaches it by late binding.
//
//   manager = CreateObject("Lumvar.LogManager")
//   manager.GetLogger().LogError(error, text)
//
// GetLogger returns a Logger. LogError reads Number, Source and Description of the error object it
// is handed and appends one record to the suite's log file (suite/log_file.h):
//   {"service":"Lumvar.LogManager","event":"error","number":N,"source":...,"description":...,
//    "text":...}
// with every text masked of secrets. It returns True when the record was written, False when the
// log file could not be written; an argument that is no error object raises 424.
#pragma once

#include "platform/automation/dispatch.h"

namespace kalvune::suite {

class LogManager : public Object {
 public:
  // Late-bound members: GetLogger().
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"LogManager"; }
};

class Logger : public Object {
 public:
  // Writes the error's number, source and description with `text`; true when written.
  bool LogError(const Ref<Object>& error, TextView text);

  // Late-bound members: LogError(error, text).
  Variant Invoke(TextView member, CallKind kind, Arguments args) override;
  Text TypeName() const override { return u"Logger"; }
};

// Registers the log manager under "Lumvar.LogManager" in the process's class registry.
void RegisterLogManager();

}  // namespace kalvune::suite

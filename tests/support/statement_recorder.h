// ScopedStatementRecorder: records every open and every statement of the data access layer.
//
//   ado::ScopedStatementRecorder recorder;
//   RunTheCodeUnderTest();
//   EXPECT_THAT(recorder.statements(), ElementsAre(u"Select ..."));
//
// It wraps every provider and session (platform/ado/provider_wrapper.h) for its life, pooled
// session or not, and connections opened before it included. Thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "platform/ado/provider_wrapper.h"

namespace kalvune::ado {

// One statement as it was sent.
struct RecordedStatement {
  Text text;  // the statement, or the procedure's name
  CommandTypeEnum type = adCmdText;
  std::vector<Variant> parameters;  // input values by position (Empty for outputs)
};

class ScopedStatementRecorder : private Wrapping {
 public:
  ScopedStatementRecorder();
  ~ScopedStatementRecorder() override;

  // The statement texts (procedure names for stored procedures), in the order they were sent.
  std::vector<Text> statements() const;
  std::vector<RecordedStatement> calls() const;
  // The connect strings of the opens, in order.
  std::vector<Text> connections() const;
  void Clear();

  struct Log;  // shared with the wrappers, which may outlive the recorder

 private:
  std::shared_ptr<Provider> WrapProvider(std::shared_ptr<Provider> provider,
                                         TextView connect_string) override;
  std::unique_ptr<Session> WrapSession(Session& session) override;

  std::shared_ptr<Log> log_;
  ScopedWrapping installed_;
};

}  // namespace kalvune::ado

// ScopedStatementRecorder: records every physical connect and every statement of the data
// access layer.
//
//   ado::ScopedStatementRecorder recorder;
//   RunTheCodeUnderTest();
//   EXPECT_THAT(recorder.statements(), ElementsAre(u"Select ..."));
//
// It puts a wrapper in front of every provider for its life (platform/ado/provider_wrapper.h):
// it sees the sessions connected while it is installed, every statement sent on them and every
// row read from them. To
// count the opens of a piece of code, run it unpooled (testing::ScopedUnpooled): every open then
// connects. Thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "platform/ado/provider_wrapper.h"

namespace kalvune::ado {

// One statement as it was sent.
struct RecordedStatement {
  Text text;  // the statement, or the procedure's name
  CommandTypeEnum type = adCmdText;
  std::vector<Variant> parameters;         // input values by position (Empty for outputs)
  std::vector<std::vector<Variant>> rows;  // the rows its caller read, in order
};

class ScopedStatementRecorder {
 public:
  ScopedStatementRecorder();
  ~ScopedStatementRecorder();

  // The statement texts (procedure names for stored procedures), in the order they were sent.
  std::vector<Text> statements() const;
  std::vector<RecordedStatement> calls() const;
  // The connect strings of the physical connects, in order, as their providers received them.
  std::vector<Text> connections() const;
  void Clear();

  struct Log;  // shared with the wrappers, which may outlive the recorder

 private:
  std::shared_ptr<Log> log_;
  ScopedWrapping installed_;
};

}  // namespace kalvune::ado

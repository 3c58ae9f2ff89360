// Test support for the shared service procedures: data sources over a property string, and a
// scriptable fake for the suite's outside components.
#pragma once

#include <functional>
#include <vector>

#include "context/data_source.h"
#include "platform/automation/dispatch.h"

namespace kalvune::globals {

// A data source whose parser has parsed `props`, as the request context makes one.
inline Ref<CDataSource> MakeDataSource(TextView props) {
  Ref<CParse> parse = New<CParse>();
  parse->ParseString(props);
  Ref<CDataSource> source = New<CDataSource>();
  source->SetParseObject(parse);
  return source;
}

// An outside component whose every late-bound call goes to `answer`, which sees the member name
// and the arguments; each call is also kept in `calls`.
class FakeComponent : public Object {
 public:
  struct Call {
    Text member;
    std::vector<Variant> args;
  };
  using Answer = std::function<Variant(TextView member, Arguments args)>;

  explicit FakeComponent(Answer answer) : answer_(std::move(answer)) {}

  Variant Invoke(TextView member, CallKind, Arguments args) override {
    calls.push_back({Text(member), std::vector<Variant>(args.begin(), args.end())});
    return answer_(member, args);
  }

  std::vector<Call> calls;

 private:
  Answer answer_;
};

}  // namespace kalvune::globals

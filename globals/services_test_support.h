// Test support for the shared service procedures: data sources over a property string, and the
// scriptable fakes of the suite's outside components.
#pragma once

#include "context/data_source.h"
#include "tests/support/fake_component.h"

namespace kalvune::globals {

// A data source whose parser has parsed `props`, as the request context makes one.
inline Ref<CDataSource> MakeDataSource(TextView props) {
  Ref<CParse> parse = New<CParse>();
  parse->ParseString(props);
  Ref<CDataSource> source = New<CDataSource>();
  source->SetParseObject(parse);
  return source;
}

using testing::FakeComponent;
using testing::ScopedFakeComponent;

}  // namespace kalvune::globals

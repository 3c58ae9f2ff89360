#include "host/json_envelope.h"

#include <gtest/gtest.h>

#include "host/host_test_library.h"
#include "platform/automation/collection.h"
#include "platform/automation/dispatch.h"
#include "platform/com/class_registry.h"

namespace kalvune::host {
namespace {

class JsonEnvelopeTest : public ::testing::Test {
 protected:
  Variant Make(TextView kind) {
    return CallMember(com::CreateObject(u"HostTest.Probe"), u"Make", {Variant(Text(kind))});
  }

  testing::ScopedProbeClass probe_;
  TypeCatalog catalog_{{&testing::HostTestTypeLibrary()}};
};

TEST_F(JsonEnvelopeTest, NamesEachTypeAndWritesItsValue) {
  struct Case {
    const char* kind;
    const char* type;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"empty", "empty", nullptr},
      {"null", "null", nullptr},
      {"bool", "bool", true},
      {"int", "int", -7},
      {"double", "double", 2.5},
      {"currency", "currency", 12.3456},
      {"date", "date", "2023-03-15T18:00:00"},
      {"string", "string", "指标 \"A\"\nline"},
      {"bytes", "array", {1, 2, 255}},
      {"nothing", "object", nullptr},
      {"record", "object", {{"Code", 3}, {"Label", "收入"}}},
      {"other", "object", {{"class", "Gadget"}}},
      {"collection", "object", {1, "two", {{"Code", 4}, {"Label", "Cost"}}}},
  };
  for (const Case& c : cases) {
    const nlohmann::json envelope =
        SuccessEnvelope({Make(FromUtf8(c.kind)), std::nullopt}, catalog_);
    EXPECT_EQ(envelope, (nlohmann::json{{"ok", true}, {"type", c.type}, {"value", c.value}}))
        << c.kind << ": " << envelope.dump();
  }
}

TEST_F(JsonEnvelopeTest, KeepsTheOrderOfACollectionsItems) {
  const Ref<Collection> items = New<Collection>();
  for (std::int32_t i = 10; i > 0; --i) items->Add(Variant(i));
  const nlohmann::json value = ValueToJson(Variant(items), catalog_);
  ASSERT_EQ(value.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(value[i], 10 - static_cast<int>(i));
}

TEST_F(JsonEnvelopeTest, RefusesACollectionThatHoldsItself) {
  const Ref<Collection> items = New<Collection>();
  items->Add(Variant(items));
  EXPECT_THROW(ValueToJson(Variant(items), catalog_), AutomationError);
  items->Remove(Variant(std::int32_t{1}));  // break the cycle so that the collection ends
}

TEST(ErrorEnvelope, CarriesTheSignedNumberAndTheFailureCode) {
  struct Case {
    std::int32_t number;
    std::int32_t json_number;
    const char* hresult;
  };
  const Case cases[] = {
      {error::kInterfaceErrorBase + 1002, -2147220502, "0x800403EA"},
      {error::kInterfaceErrorBase + 1001, -2147220503, "0x800403E9"},
      {5, 5, "0x800A0005"},
      {10000, 10000, "0x800A2710"},
      {error::kProviderFailure, -2147467259, "0x80004005"},
  };
  for (const Case& c : cases) {
    const nlohmann::json envelope =
        ErrorEnvelope(AutomationError(c.number, u"Server", u"UserID < 0"));
    EXPECT_EQ(envelope, (nlohmann::json{{"ok", false},
                                        {"error",
                                         {{"number", c.json_number},
                                          {"hresult", c.hresult},
                                          {"source", "Server"},
                                          {"description", "UserID < 0"}}}}))
        << envelope.dump();
  }
}

}  // namespace
}  // namespace kalvune::host

/*
 * Checks the envelope against nlohmann::json. It covers each kind of value a test Probe object
 * makes, text written byte for byte as nlohmann::json dumps it, and the ceiling at exactly the
 * envelope's size and at one byte less. It also covers a collection's order, a collection that
 * holds itself, and error numbers with their failure codes.
 */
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
    // Asks a new HostTest.Probe object for a value of the named kind.
    return CallMember(com::CreateObject(u"HostTest.Probe"), u"Make", {Variant(Text(kind))});
  }

  testing::ScopedProbeClass probe_;
  // The catalog describes the test type library, so the classes it lists are written as their
  // properties.
  TypeCatalog catalog_{{&testing::HostTestTypeLibrary()}};
};

TEST_F(JsonEnvelopeTest, NamesEachTypeAndWritesItsValue) {
  struct Case {
    const char* kind;
    const char* type;
    nlohmann::json value;
  };
  // "nothing" is a null object, "other" a class the catalog lists no properties for, and
  // "collection" mixes plain values with a described record.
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
        nlohmann::json::parse(SuccessEnvelope({Make(FromUtf8(c.kind)), std::nullopt}, catalog_));
    EXPECT_EQ(envelope, (nlohmann::json{{"ok", true}, {"type", c.type}, {"value", c.value}}))
        << c.kind << ": " << envelope.dump();
  }
}

// A text is written straight into the envelope: byte for byte what nlohmann::json writes of its
// UTF-8 form, so that the envelope reads the same whatever wrote it.
TEST_F(JsonEnvelopeTest, WritesATextAsNlohmannJsonWritesIt) {
  using namespace std::string_view_literals;
  const Text texts[] = {
      u"",
      u"plain",
      u"quote \" backslash \\ slash /",
      u"\b\f\n\r\t",
      Text(u"nul \0 unit \x1f del \x7f"sv),
      u"é 指标 €",
      u"pair \xD83D\xDE00 end",
      u"lone high \xD83D",
      u"lone low \xDE00 x",
      u"high then high \xD83D\xD83D\xDE00",
  };
  const AutomationError handled(440, u"Server", u"line\nbreak");
  for (const Text& text : texts) {
    for (const bool with_handled : {false, true}) {
      CallOutcome outcome{Variant(text), std::nullopt};
      // The expected value comes from ToUtf8, so lone surrogates must come out as ToUtf8 writes
      // them.
      nlohmann::json expected = {{"ok", true}, {"type", "string"}, {"value", ToUtf8(text)}};
      if (with_handled) {
        outcome.handled = handled;
        expected["handled"] = {
            {"number", 440}, {"source", "Server"}, {"description", "line\nbreak"}};
      }
      EXPECT_EQ(SuccessEnvelope(outcome, catalog_),
                expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          << ToUtf8(text);
    }
  }
}

TEST_F(JsonEnvelopeTest, RefusesAnEnvelopeLargerThanTheCeiling) {
  // A text, written by WriteJsonString, and a collection, written through nlohmann::json: both
  // paths meet the ceiling. Each '指' takes three UTF-8 bytes.
  const Variant values[] = {Variant(Text(1000, u'指')), Make(u"collection")};
  for (const Variant& value : values) {
    const std::string envelope = SuccessEnvelope({value, std::nullopt}, catalog_);
    // A ceiling equal to the size passes; one byte less must raise 7 and name the size.
    EXPECT_EQ(SuccessEnvelope({value, std::nullopt}, catalog_, envelope.size()), envelope);
    try {
      SuccessEnvelope({value, std::nullopt}, catalog_, envelope.size() - 1);
      ADD_FAILURE() << envelope << " passed a ceiling one byte smaller";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), error::kOutOfMemory);
      EXPECT_NE(ToUtf8(error.description()).find(std::to_string(envelope.size()) + " bytes"),
                std::string::npos)
          << ToUtf8(error.description());
    }
  }
}

TEST_F(JsonEnvelopeTest, KeepsTheOrderOfACollectionsItems) {
  const Ref<Collection> items = New<Collection>();
  // Added in descending order, so any reordering would show.
  for (std::int32_t i = 10; i > 0; --i) items->Add(Variant(i));
  const nlohmann::json value = ValueToJson(Variant(items), catalog_);
  ASSERT_EQ(value.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(value[i], 10 - static_cast<int>(i));
}

TEST_F(JsonEnvelopeTest, RefusesACollectionThatHoldsItself) {
  const Ref<Collection> items = New<Collection>();
  // The collection now holds itself, so ValueToJson can only end by raising.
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

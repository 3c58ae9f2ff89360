/*
 * Implements the fake HostTest.Probe and CRecord objects and the type library that describes them,
 * so host tests can drive calls without a real component. Probe and Record answer each call
 * through a static MemberTable that maps member names to lambdas, and Probe's Make hands out
 * values that MakeValue builds, Records included. Probe's destructor and its Open method write
 * process-wide state that LastReleaseThread and OpenCount read back. ScopedProbeClass registers a
 * factory that makes a new Probe for each creation.
 */
#include "host/host_test_library.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/automation/collection.h"
#include "platform/automation/error.h"
#include "platform/complus/error_handler.h"
#include "platform/complus/object_context.h"

namespace kalvune::host::testing {
namespace {

// Atomic so that Open and OpenCount may run on different threads.
std::atomic<int> open_count{0};
// Guards last_release_thread, which Probe's destructor writes and LastReleaseThread reads,
// possibly on different threads.
std::mutex release_mutex;
std::string last_release_thread;

// Code and label are fixed at construction; only getters are registered for them.
class Record : public Object {
 public:
  Record(std::int32_t code, Text label) : code_(code), label_(std::move(label)) {}
  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    // Initialised once, on the first Invoke, and shared by every Record; each lambda reads the
    // instance passed to it as self.
    static const MemberTable<Record> members = [] {
      MemberTable<Record> table;
      table.Property(u"Code", 0,
                     [](Record& self, CallKind, Arguments) { return Variant(self.code_); });
      table.Property(u"Label", 0,
                     [](Record& self, CallKind, Arguments) { return Variant(self.label_); });
      return table;
    }();
    return members.Invoke(*this, member, kind, args);
  }
  Text TypeName() const override { return u"CRecord"; }

 private:
  std::int32_t code_;
  Text label_;
};

// Has no members and no entry in HostTestTypeLibrary; Make("other") returns one.
class Unknown : public Object {
 public:
  Text TypeName() const override { return u"Gadget"; }
};

// The string sample mixes non-ASCII characters, a quote and a newline, and the collection mixes an
// integer, a text and a Record, so each value exercises the host's conversion. Any kind not listed
// ends in RaiseTypeMismatch.
Variant MakeValue(TextView kind) {
  if (kind == u"empty") return Variant();
  if (kind == u"null") return Variant::Null();
  if (kind == u"bool") return Variant(true);
  if (kind == u"int") return Variant(std::int32_t{-7});
  if (kind == u"double") return Variant(2.5);
  if (kind == u"currency") return Variant(Currency{123456});
  if (kind == u"date") return Variant(Date{45000.75});
  if (kind == u"string") return Variant(u"指标 \"A\"\nline");
  if (kind == u"bytes") return Variant(ByteArray{1, 2, 255});
  if (kind == u"record") return Variant(New<Record>(3, u"收入"));
  if (kind == u"nothing") return Variant(Ref<Object>());
  if (kind == u"other") return Variant(New<Unknown>());
  if (kind == u"collection") {
    const Ref<Collection> items = New<Collection>();
    items->Add(Variant(std::int32_t{1}));
    items->Add(Variant(u"two"));
    items->Add(Variant(New<Record>(4, u"Cost")));
    return Variant(items);
  }
  RaiseTypeMismatch();
}

// Each Describe argument becomes TypeName:text, showing both the type the host converted to and
// the value.
Text Described(const Variant& value) { return TypeName(value) + u":" + ToText(value); }

class Probe : public Object {
 public:
  // Records the thread that drops the last reference, so tests can check where the host releases
  // its objects.
  ~Probe() override {
    const std::lock_guard lock(release_mutex);
    last_release_thread = CurrentThreadText();
  }

  Variant Invoke(TextView member, CallKind kind, Arguments args) override {
    static const MemberTable<Probe> members = [] {
      MemberTable<Probe> table;
      table.Method(u"Make", 1,
                   [](Probe&, CallKind, Arguments args) { return MakeValue(ToText(args[0])); });
      table.Method(u"Describe", 6, [](Probe&, CallKind, Arguments args) {
        Text text;
        for (const Variant& arg : args) {
          if (!text.empty()) text += u"|";
          text += Described(arg);
        }
        return Variant(text);
      });
      table.Method(u"Open", 1, [](Probe&, CallKind, Arguments) {
        ++open_count;
        return Variant(u"opened");
      });
      // The description repeats the number in decimal: 5 gives "failure 5".
      table.Method(u"Fail", 1, [](Probe&, CallKind, Arguments args) -> Variant {
        const std::int32_t number = ToInt32(args[0]);
        Raise(number, u"HostTest.Probe", u"failure " + DecimalText(number));
      });
      // The second lambda given to WithErrorHandler supplies the answer after the raise, so
      // Handle(5) returns "answered past 5" instead of failing.
      table.Method(u"Handle", 1, [](Probe&, CallKind, Arguments args) {
        const std::int32_t number = ToInt32(args[0]);
        return WithErrorHandler(
            [&]() -> Variant {
              Raise(number, u"HostTest.Probe", u"failure " + DecimalText(number));
            },
            [&] { return Variant(u"answered past " + DecimalText(number)); });
      });
      table.Method(u"Where", 0, [](Probe&, CallKind, Arguments) {
        const bool context = static_cast<bool>(complus::GetObjectContext());
        return Variant(FromUtf8(CurrentThreadText() + (context ? " context" : " none")));
      });
      return table;
    }();
    return members.Invoke(*this, member, kind, args);
  }
  Text TypeName() const override { return u"CProbe"; }
};

}  // namespace

// Built once. CProbe has the prog id HostTest.Probe and is creatable; CRecord has none and is not
// creatable. Open's sDsn carries the kPropertyString role.
const com::TypeLibrary& HostTestTypeLibrary() {
  using com::MemberKind;
  static const com::TypeLibrary library{
      u"HostTest",
      1,
      0,
      {{u"_CProbe",
        {
            {u"Make", MemberKind::kMethod, {{u"sKind", VarType::kText}}, VarType::kVariant},
            {u"Describe",
             MemberKind::kMethod,
             {{u"nNumber", VarType::kInt32},
              {u"sText", VarType::kText},
              {u"bFlag", VarType::kBool},
              {u"dWhen", VarType::kDate},
              {u"cAmount", VarType::kCurrency},
              {u"fValue", VarType::kDouble}},
             VarType::kText},
            {u"Open",
             MemberKind::kMethod,
             {{u"sDsn", VarType::kText, com::ParameterRole::kPropertyString}},
             VarType::kText},
            {u"Fail", MemberKind::kMethod, {{u"nNumber", VarType::kInt32}}, VarType::kVariant},
            {u"Handle", MemberKind::kMethod, {{u"nNumber", VarType::kInt32}}, VarType::kText},
            {u"Where", MemberKind::kMethod, {}, VarType::kText},
        }},
       {u"_CRecord",
        {
            {u"Code", MemberKind::kPropertyGet, {}, VarType::kInt32},
            {u"Code", MemberKind::kPropertyPut, {{u"vNewValue", VarType::kInt32}}},
            {u"Label", MemberKind::kPropertyGet, {}, VarType::kText},
            {u"Label", MemberKind::kPropertyPut, {{u"vNewValue", VarType::kText}}},
        }}},
      {{u"CProbe", u"HostTest.Probe", u"_CProbe", true}, {u"CRecord", u"", u"_CRecord", false}}};
  return library;
}

// The registration lives as long as this object.
ScopedProbeClass::ScopedProbeClass()
    : registration_(u"HostTest.Probe", [] { return Ref<Object>(New<Probe>()); }) {}

int OpenCount() { return open_count.load(); }

std::string LastReleaseThread() {
  const std::lock_guard lock(release_mutex);
  return last_release_thread;
}

// The same form Where and LastReleaseThread use, so their results can be compared.
std::string CurrentThreadText() {
  std::ostringstream text;
  text << std::this_thread::get_id();
  return text.str();
}

}  // namespace kalvune::host::testing

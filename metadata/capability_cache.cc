#include "metadata/capability_cache.h"

#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/automation/error.h"
#include "platform/automation/value_dictionary.h"
#include "platform/com/class_registry.h"
#include "platform/complus/shared_property_group_manager.h"
#include "platform/complus/shared_property_store.h"

namespace kalvune {

namespace {

constexpr TextView kConnected = u"Connected";
constexpr TextView kSupportedProcStatement = u"SELECT FProcName FROM t_SupportedProc";

Ref<complus::SharedPropertyGroup> OpenGroup(TextView group_name) {
  auto manager = Cast<complus::SharedPropertyGroupManager>(
      com::CreateObject(complus::kSharedPropertyGroupManagerProgId));
  bool exists = false;
  return manager->CreatePropertyGroup(group_name, complus::kLockSetGet, complus::kReleaseProcess,
                                      exists);
}

Ref<complus::SharedProperty> OpenProperty(const Ref<complus::SharedPropertyGroup>& group,
                                          TextView name) {
  bool exists = false;
  return group->CreateProperty(name, exists);
}

bool IsNullOrEmpty(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return true;
  const Text* text = value.get_if<Text>();
  return text && text->empty();
}

// A provider property read with the loader's tolerance: a property the provider lacks, or one
// it cannot report, is the same to the loader as one it has not got.
bool ReadProviderProperty(const Ref<ado::Connection>& connection, TextView name, Variant& value) {
  try {
    value = connection->Properties()->Item(Variant(name))->Value();
    return true;
  } catch (...) {
    return false;
  }
}

// One step of the loader's second phase: a failure skips the step and the load goes on.
template <class Step>
void TolerateFailure(Step step) {
  try {
    step();
  } catch (...) {
  }
}

// The loader's second phase: copies the provider's answers into the group, each property on its
// own, so that one that fails leaves the others standing. Missing, null or empty descriptions get
// a default; a function mask the provider cannot report leaves its property as it was.
void CopyProviderProperties(const Ref<ado::Connection>& connection,
                            const Ref<complus::SharedPropertyGroup>& group) {
  TolerateFailure([&] { connection->Properties()->Refresh(); });
  struct Described {
    TextView cached;
    TextView provider;
    Variant fallback;
  };
  const Described described[] = {
      {u"DBMSName", u"DBMS Name", Variant(Text())},
      {u"DBMSVersion", u"DBMS Version", Variant(Text())},
      {u"MultipleResults", u"Multiple Results", Variant(false)},
      {u"LikeEscapeClause", u"Like Escape Clause", Variant(u"N")},
      {u"IEF", u"Integrity Enhancement Facility", Variant(false)},
  };
  for (const Described& d : described) {
    TolerateFailure([&] {
      const Ref<complus::SharedProperty> property = OpenProperty(group, d.cached);
      Variant value;
      if (!ReadProviderProperty(connection, d.provider, value) || IsNullOrEmpty(value)) {
        value = d.fallback;
      }
      if (d.cached == u"LikeEscapeClause") value = Variant(ToText(value) == u"Y");
      property->SetValue(value);
    });
  }
  struct Mask {
    TextView cached;
    TextView provider;
  };
  const Mask masks[] = {
      {u"NumericFunctions", u"Numeric Functions"},
      {u"StringFunctions", u"String Functions"},
      {u"SystemFunctions", u"System Functions"},
      {u"DateTimeFunctions", u"Time/Date Functions"},
  };
  for (const Mask& m : masks) {
    TolerateFailure([&] {
      const Ref<complus::SharedProperty> property = OpenProperty(group, m.cached);
      Variant value;
      if (ReadProviderProperty(connection, m.provider, value)) property->SetValue(value);
    });
  }
}

// The names of t_SupportedProc, each a key with the value true. A null name raises.
Ref<ValueDictionary> ReadSupportedProcedures(const Ref<ado::Connection>& connection) {
  auto procedures = New<ValueDictionary>();
  auto rows = New<ado::Recordset>();
  rows->Open(kSupportedProcStatement, Variant(connection), ado::adOpenForwardOnly,
             ado::adLockReadOnly, ado::adCmdText);
  while (!rows->eof()) {
    procedures->SetItem(ToText(rows->Fields()->Item(TextView(u"FProcName"))->Value()),
                        Variant(true));
    rows->MoveNext();
  }
  rows->Close();
  return procedures;
}

}  // namespace

CapabilityCache::CapabilityCache(DataSourcePropertiesRef source) : source_(std::move(source)) {}

Text CapabilityCache::GroupName() const {
  return source_->DbmsName() + source_->DbmsVersion() + u"DataSource";
}

Text CapabilityCache::DBMSVersion() { return ToText(GetSourceProperty(u"DBMSVersion", false)); }

bool CapabilityCache::MultipleResults() {
  return ToBool(GetSourceProperty(u"MultipleResults", false));
}

bool CapabilityCache::LikeEscapeClause() {
  return ToBool(GetSourceProperty(u"LikeEscapeClause", false));
}

bool CapabilityCache::IntegrityEnhancementFacility() {
  return ToBool(GetSourceProperty(u"IEF", false));
}

std::int32_t CapabilityCache::NumericFunctions() {
  return ToInt32(GetSourceProperty(u"NumericFunctions", false));
}

std::int32_t CapabilityCache::StringFunctions() {
  return ToInt32(GetSourceProperty(u"StringFunctions", false));
}

std::int32_t CapabilityCache::SystemFunctions() {
  return ToInt32(GetSourceProperty(u"SystemFunctions", false));
}

std::int32_t CapabilityCache::DateTimeFunctions() {
  return ToInt32(GetSourceProperty(u"DateTimeFunctions", false));
}

bool CapabilityCache::ProcSupported(TextView procedure) {
  const Variant procedures = GetSourceProperty(u"SupportedProc", true);
  return ToObjectOf<ValueDictionary>(procedures)->Exists(procedure);
}

Variant CapabilityCache::GetSourceProperty(TextView name, bool raise_on_error) {
  const Ref<complus::SharedPropertyGroup> group = OpenGroup(GroupName());
  const Ref<complus::SharedProperty> connected = OpenProperty(group, kConnected);
  if (!ValueEquals(connected->Value(), Variant(true)) && !LoadSourceInfo(raise_on_error)) {
    return Variant();
  }
  return group->Property(name)->Value();
}

bool CapabilityCache::LoadSourceInfo(bool raise_on_error) {
  Ref<ado::Connection> connection;
  try {
    // Phase 1: the connection and the group.
    const Text connect_string = source_->ConnectString();
    connection = New<ado::Connection>();
    connection->Open(connect_string, u"", u"");
    const Ref<complus::SharedPropertyGroup> group = OpenGroup(GroupName());

    // Phase 2: the provider's properties, each step on its own.
    CopyProviderProperties(connection, group);

    // Phase 3: the supported procedures, then the mark that the group is complete.
    const Ref<ValueDictionary> procedures = ReadSupportedProcedures(connection);
    OpenProperty(group, u"SupportedProc")->SetValue(Variant(procedures));
    OpenProperty(group, u"ConnectString")->SetValue(Variant(connect_string));
    OpenProperty(group, kConnected)->SetValue(Variant(true));
    connection->Close();
    return true;
  } catch (...) {
    const AutomationError failure = CaughtError();
    if (connection && connection->State() == ado::adStateOpen) {
      TolerateFailure([&] { connection->Close(); });
    }
    if (!raise_on_error) return false;
    throw failure;
  }
}

}  // namespace kalvune

/*
 * Implements CDataSource by reading every answer through its bound parser. The connect string and
 * DBMS name come straight from the parser's properties. Each capability or data type question
 * builds a fresh CapabilityCache or DataTypeCatalogue over a ParsedProperties view of that same
 * parser and asks it once. Connection opens a new connection on every call, and SetParseObject
 * must have been called before any member, since each one dereferences the parser.
 */
#include "context/data_source.h"

#include "metadata/capability_cache.h"
#include "metadata/data_type_catalogue.h"

namespace kalvune {

namespace {

// The metadata caches read the parser's properties through this view, each when they need it.
class ParsedProperties final : public DataSourceProperties {
 public:
  // The view keeps its own reference to the parser and each accessor reads on call, so a missing
  // key raises only when a cache asks for that property, not when the view is built.
  explicit ParsedProperties(Ref<CParse> parse) : parse_(std::move(parse)) {}
  Text DbmsName() const override { return parse_->ConDBMSName(); }
  Text DbmsVersion() const override { return parse_->ConDBMSVersion(); }
  Text ConnectString() const override { return parse_->ConStr(); }

 private:
  Ref<CParse> parse_;
};

// The data source keeps no cache object: every capability member builds one here for its single
// question.
CapabilityCache Capabilities(const Ref<CParse>& parse) {
  return CapabilityCache(std::make_shared<ParsedProperties>(parse));
}

DataTypeCatalogue DataTypes(const Ref<CParse>& parse) {
  return DataTypeCatalogue(std::make_shared<ParsedProperties>(parse));
}

}  // namespace

Ref<ado::Connection> CDataSource::Connection() const {
  // Read first: a missing "ConnectString" fails before any connection object exists.
  const Text connect_string = ConnectString();
  Ref<ado::Connection> connection = New<ado::Connection>();
  // The empty user and password leave credentials, if any, to the connect string itself.
  connection->Open(connect_string, u"", u"", ado::adConnectUnspecified);
  // The callers decide by record counts whether rows came back: only a client-side cursor
  // counts exactly.
  connection->set_cursor_location(ado::adUseClient);
  connection->set_command_timeout(0);
  return connection;
}

Text CDataSource::ConnectString() const { return parse_object_->ConStr(); }
Text CDataSource::DBMSName() const { return parse_object_->ConDBMSName(); }
bool CDataSource::IsOracle() const { return DBMSName() == u"Oracle"; }

// Unlike DBMSName, the version is answered by the capability cache rather than read from the
// property string directly.
Text CDataSource::DBMSVersion() const { return Capabilities(parse_object_).DBMSVersion(); }
bool CDataSource::MultipleResults() const { return Capabilities(parse_object_).MultipleResults(); }
bool CDataSource::LikeEscapeClause() const {
  return Capabilities(parse_object_).LikeEscapeClause();
}
bool CDataSource::IEF() const { return Capabilities(parse_object_).IntegrityEnhancementFacility(); }
std::int32_t CDataSource::NumericFunctions() const {
  return Capabilities(parse_object_).NumericFunctions();
}
std::int32_t CDataSource::StringFunctions() const {
  return Capabilities(parse_object_).StringFunctions();
}
std::int32_t CDataSource::SystemFunctions() const {
  return Capabilities(parse_object_).SystemFunctions();
}
std::int32_t CDataSource::DateTimeFunctions() const {
  return Capabilities(parse_object_).DateTimeFunctions();
}
bool CDataSource::ProcSupported(TextView ProcName) const {
  return Capabilities(parse_object_).ProcSupported(ProcName);
}

void CDataSource::LoadDataTypeInfo(const Ref<complus::SharedPropertyGroup>& spmGroup) const {
  DataTypes(parse_object_).LoadDataTypeInfo(spmGroup);
}

// The reference parameters pass straight to the catalogue, which may rewrite them; the caller's
// variables carry the results back.
Text CDataSource::GetTypeName(std::int32_t DataType, std::int32_t& Precision, std::int32_t& nScale,
                              std::int32_t& ActualType, std::int32_t& ActualSize,
                              std::int32_t& BindType) const {
  return DataTypes(parse_object_)
      .GetTypeName(DataType, Precision, nScale, ActualType, ActualSize, BindType);
}
std::int32_t CDataSource::GetActualType(std::int32_t DataType, std::int32_t Precision,
                                        std::int32_t& nScale, std::int32_t& ActualSize,
                                        std::int32_t& BindType) const {
  return DataTypes(parse_object_).GetActualType(DataType, Precision, nScale, ActualSize, BindType);
}
std::int32_t CDataSource::GetBindType(std::int32_t DataType) const {
  return DataTypes(parse_object_).GetBindType(DataType);
}

}  // namespace kalvune

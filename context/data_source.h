// CDataSource: opens database connections for a request, and answers questions about the DBMS
// behind them from a process-wide cache.
#pragma once

#include <cstdint>

#include "context/parse.h"
#include "platform/ado/connection.h"
#include "platform/complus/shared_property_group.h"

namespace kalvune {

class CDataSource : public Object {
 public:
  // The parser whose properties this data source reads.
  const Ref<CParse>& ParseObject() const { return parse_object_; }
  void SetParseObject(Ref<CParse> parse_object) { parse_object_ = std::move(parse_object); }

  // A new, open connection on ConnectString, with a client-side cursor and no command timeout.
  // Every read opens another one; the caller's reference is the only one.
  Ref<ado::Connection> Connection() const;
  Text ConnectString() const;
  // The "DBMS Name" of the property string (not what the provider reports).
  Text DBMSName() const;

  // DBMS capabilities, loaded once per DBMS name and version and process.
  Text DBMSVersion() const;
  bool MultipleResults() const;
  bool LikeEscapeClause() const;
  bool IEF() const;
  std::int32_t NumericFunctions() const;
  std::int32_t StringFunctions() const;
  std::int32_t SystemFunctions() const;
  std::int32_t DateTimeFunctions() const;
  bool ProcSupported(TextView ProcName) const;

  // The data type catalogue, loaded once per DBMS name and version and process.
  // Fills a data type group from t_DataTypeInfo (the look-ups below call it when needed).
  void LoadDataTypeInfo(const Ref<complus::SharedPropertyGroup>& spmGroup) const;
  Text GetTypeName(std::int32_t DataType, std::int32_t& Precision, std::int32_t& nScale,
                   std::int32_t& ActualType, std::int32_t& ActualSize,
                   std::int32_t& BindType) const;
  std::int32_t GetActualType(std::int32_t DataType, std::int32_t Precision, std::int32_t& nScale,
                             std::int32_t& ActualSize, std::int32_t& BindType) const;
  std::int32_t GetBindType(std::int32_t DataType) const;

  // True when DBMSName is exactly "Oracle".
  bool IsOracle() const;

  Text TypeName() const override { return u"CDataSource"; }

 private:
  Ref<CParse> parse_object_;
};

}  // namespace kalvune

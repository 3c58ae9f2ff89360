// The numbers of the data access object model: cursor, lock, command, parameter and data types,
// and the errors that the objects raise themselves. The values are ADO's, so that a caller can
// pass them on unchanged and a script can write the numbers it knows.
#pragma once

#include <cstdint>

namespace kalvune::ado {

// An argument left out ("let the object choose"): adConnectUnspecified, adOptionUnspecified and
// the unspecified cursor, lock and command types all carry this number.
inline constexpr std::int32_t kUnspecified = -1;
inline constexpr std::int32_t adConnectUnspecified = -1;
inline constexpr std::int32_t adOptionUnspecified = -1;

enum CursorLocationEnum : std::int32_t {
  adUseServer = 2,  // forward-only stream; RecordCount reports -1
  adUseClient = 3,  // every row read at open; RecordCount is exact
};

enum CursorTypeEnum : std::int32_t {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

enum LockTypeEnum : std::int32_t {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

enum CommandTypeEnum : std::int32_t {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdUnknown = 8,
};

enum ParameterDirectionEnum : std::int32_t {
  adParamUnknown = 0,
  adParamInput = 1,
  adParamOutput = 2,
  adParamInputOutput = 3,
  adParamReturnValue = 4,
};

enum ObjectStateEnum : std::int32_t {
  adStateClosed = 0,
  adStateOpen = 1,
};

enum DataTypeEnum : std::int32_t {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adBoolean = 11,
  adVariant = 12,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adBigInt = 20,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205,
};

// Errors that the objects raise themselves (the provider's own failures carry
// error::kProviderFailure). Reading a field at BOF or EOF is error::kNoCurrentRecord (3021).
namespace error {
// No item of the collection answers to the name or position asked for.
inline constexpr std::int32_t kItemNotFound = 3265;
// The operation needs an open object (a closed recordset or connection).
inline constexpr std::int32_t kObjectClosed = 3704;
// The operation needs an active, open connection.
inline constexpr std::int32_t kNoActiveConnection = 3709;
// The operation is not allowed on this object in its state (an open connection opened again, a
// forward-only cursor moved back).
inline constexpr std::int32_t kNotAllowed = 3219;
// An argument is of the wrong type, out of range or in conflict with another.
inline constexpr std::int32_t kBadArgument = 3001;
}  // namespace error

}  // namespace kalvune::ado

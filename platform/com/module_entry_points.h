// The four entry points that every module (a shared library serving classes) exports, and the
// result codes they return.
//
// A module is a shared library built with these four functions, exported under exactly these
// unmangled names. The host finds them with dlsym, so no exception and no C++ type other than
// ClassFactory crosses them: each returns a 32-bit result code, 0 for success.
//
//   DllRegisterServer    records the module's classes in the registry file
//   DllUnregisterServer  removes what DllRegisterServer wrote
//   DllGetClassObject    hands out the class factory for a class id, with one reference that the
//                        caller owns (or kClassNotAvailable and a null factory)
//   DllCanUnloadNow      kOk when no object of the module and no factory lock is alive, kFalse
//                        otherwise
//
// module_server.h implements all four for a module in a few lines.
#pragma once

#include <cstdint>

namespace kalvune::com {

class ClassFactory;

// Result codes of the entry points, with the values of their Windows counterparts so that a code
// reads the same in logs and in the host's error envelope.
namespace result {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFalse = 1;
inline constexpr std::int32_t kClassNotAvailable = static_cast<std::int32_t>(0x80040111u);
inline constexpr std::int32_t kNullPointer = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
// The module could not write or remove its classes in the registry file.
inline constexpr std::int32_t kRegistrationFailed = static_cast<std::int32_t>(0x80040201u);
}  // namespace result

using RegisterServerFunction = std::int32_t (*)();
using GetClassObjectFunction = std::int32_t (*)(const char16_t* class_id, ClassFactory** factory);
using CanUnloadNowFunction = std::int32_t (*)();

// The exported symbol names.
inline constexpr const char* kRegisterServerSymbol = "DllRegisterServer";
inline constexpr const char* kUnregisterServerSymbol = "DllUnregisterServer";
inline constexpr const char* kGetClassObjectSymbol = "DllGetClassObject";
inline constexpr const char* kCanUnloadNowSymbol = "DllCanUnloadNow";

}  // namespace kalvune::com

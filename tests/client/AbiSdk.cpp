// The installed SDK's side of the ABI test: the only file that includes FreeTDS's public
// headers. Nothing here is linked against the library; entry points are only looked at
// through decltype.
#include <ctpublic.h>

// The header maps cs_dt_crack to cs_dt_crack_v2; the binding binds cs_dt_crack itself.
#undef cs_dt_crack

#include <cstddef>
#include <type_traits>

#include "AbiList.h"
#include "AbiSdk.h"
#include "AbiShape.h"

namespace sdkabi {

template <>
struct TOpaqueName<::_cs_context> {
  static constexpr const char* Value = "context";
};
template <>
struct TOpaqueName<::_cs_connection> {
  static constexpr const char* Value = "connection";
};
template <>
struct TOpaqueName<::_cs_command> {
  static constexpr const char* Value = "command";
};
template <>
struct TOpaqueName<::_cs_locale> {
  static constexpr const char* Value = "locale";
};

std::vector<TConstant> SdkConstants() {
#define ABI_X(N) {#N, static_cast<long long>(N)},
  return {ABI_CONSTANTS(ABI_X)};
#undef ABI_X
}

std::vector<TType> SdkTypes() {
#define ABI_X(N) {#N, sizeof(N), std::is_signed_v<N>, std::is_floating_point_v<N>},
  return {ABI_TYPES(ABI_X)};
#undef ABI_X
}

std::vector<TField> SdkRecords() {
#define ABI_R(R) {#R, "", 0, sizeof(R)},
#define ABI_F(R, F) {#R, #F, offsetof(R, F), sizeof(std::declval<R&>().F)},
  return {ABI_RECORDS(ABI_R, ABI_F)};
#undef ABI_R
#undef ABI_F
}

std::vector<TSignature> SdkSignatures() {
#define ABI_X(N) {#N, Shape<std::remove_pointer_t<decltype(&::N)>>()},
#define ABI_T(N) {#N, Shape<std::remove_pointer_t<N>>()},
  return {ABI_ENTRY_POINTS(ABI_X) ABI_CALLBACK_TYPES(ABI_T)};
#undef ABI_X
#undef ABI_T
}

}  // namespace sdkabi

// The installed SDK's side of the ABI test, in terms that need none of its headers: values
// of constants, sizes of types, layouts of records and shapes of entry points.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sdkabi {

struct TConstant {
  std::string Name;
  long long Value;
};
struct TType {
  std::string Name;
  std::size_t Size;
  bool Signed;
  bool Floating;
};
struct TField {
  std::string Record;
  std::string Field;  // empty for the record itself
  std::size_t Offset;
  std::size_t Size;
};
struct TSignature {
  std::string Name;
  std::string Shape;
};

std::vector<TConstant> SdkConstants();
std::vector<TType> SdkTypes();
std::vector<TField> SdkRecords();
std::vector<TSignature> SdkSignatures();

}  // namespace sdkabi

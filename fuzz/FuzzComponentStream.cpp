// libFuzzer target: the component stream reader over both encodings. Any input is read
// into a data module that may hold connections, queries and data sources; the converters
// run on it in both directions. Whatever is read without error must write and read back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connect/SybConnect.h"
#include "rtl/Filer.h"

using namespace ostrel;

namespace {

std::string Bytes(TMemoryStream& M) {
  return std::string(static_cast<const char*>(M.Memory()), static_cast<size_t>(M.Size()));
}

void ReadInto(TDataModule& M, const std::string& S) {
  TMemoryStream In;
  In.WriteBuffer(S.data(), static_cast<int64_t>(S.size()));
  In.SetPosition(0);
  ReadComponentStream(&In, &M);
}

std::string WriteOf(TDataModule& M, TStreamOriginalFormat F) {
  TMemoryStream Out;
  WriteComponentStream(&Out, &M, F);
  return Bytes(Out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  TMemoryStream In;
  In.WriteBuffer(Input.data(), static_cast<int64_t>(Input.size()));
  for (int Direction = 0; Direction < 2; ++Direction) {
    In.SetPosition(0);
    TMemoryStream Out;
    try {
      if (Direction == 0)
        ObjectTextToBinary(&In, &Out);
      else
        ObjectBinaryToText(&In, &Out);
    } catch (const EFilerError&) {
    }
  }

  std::string Binary;
  try {
    TDataModule M(nullptr);
    ReadInto(M, Input);
    Binary = WriteOf(M, sofBinary);
  } catch (const Exception&) {
    return 0;  // refused input, or a value read that cannot be written again
  }
  // What was read once reads back and writes the same bytes, in both encodings.
  std::string Text;
  {
    TDataModule M(nullptr);
    ReadInto(M, Binary);
    if (WriteOf(M, sofBinary) != Binary) std::abort();
    Text = WriteOf(M, sofText);
  }
  TDataModule M(nullptr);
  ReadInto(M, Text);
  if (WriteOf(M, sofBinary) != Binary) std::abort();
  return 0;
}

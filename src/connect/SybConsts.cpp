// SybError and SybRoutineFailed: the connection layer's way to raise one of its texts.
#include "connect/SybConsts.h"

#include <utility>

namespace ostrel {

void SybError(std::string Msg) {
  throw Exception(std::move(Msg));
}

void SybError(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
  throw Exception(Format(Fmt, Args));
}

void SybRoutineFailed(std::string_view Call) {
  SybError(sybconsts::SCTLibRoutineFailed, {Call});
}

}  // namespace ostrel

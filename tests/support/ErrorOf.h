// The message of the exception of class E that a call raises, for checks of error texts:
//
//   EXPECT_EQ(ErrorOf<EDatabaseError>([&] { DS.Open(); }), "Field 'x' not found");
//
// "" when the call returns; an exception of another class passes through.
#pragma once

#include <string>
#include <utility>

namespace ostrel::test {

template <class E, class F>
std::string ErrorOf(F&& Call) {
  try {
    std::forward<F>(Call)();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "";
}

}  // namespace ostrel::test

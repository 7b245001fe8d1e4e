// The shape of a function-pointer type as a text, built the same way on both sides of the
// ABI test (the installed SDK's declarations and ours), so that two signatures compare equal
// exactly when every parameter has the same width, signedness, indirection and constness.
// Opaque handle types are named through TOpaqueName, which each side specialises.
#pragma once

#include <string>
#include <type_traits>

namespace sdkabi {

template <typename T>
struct TOpaqueName {
  static constexpr const char* Value = nullptr;
};

template <typename T>
std::string Shape();

template <typename T>
struct TShape {
  static std::string Get() {
    if constexpr (std::is_void_v<T>) {
      return "void";
    } else if constexpr (std::is_pointer_v<T>) {
      using P = std::remove_pointer_t<T>;
      return std::string(std::is_const_v<P> ? "const*" : "*") + Shape<std::remove_cv_t<P>>();
    } else if constexpr (std::is_integral_v<T>) {
      return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T));
    } else if constexpr (std::is_floating_point_v<T>) {
      return "f" + std::to_string(sizeof(T));
    } else if constexpr (TOpaqueName<T>::Value != nullptr) {
      return std::string("opaque:") + TOpaqueName<T>::Value;
    } else if constexpr (std::is_class_v<T>) {
      return "record" + std::to_string(sizeof(T));
    } else {
      return "?";
    }
  }
};

template <typename R, typename... A>
struct TShape<R(A...)> {
  static std::string Get() {
    std::string S = Shape<R>() + "(";
    ((S += Shape<A>() + ","), ...);
    return S + ")";
  }
};

template <typename R, typename... A>
struct TShape<R(A..., ...)> {
  static std::string Get() {
    std::string S = Shape<R>() + "(";
    ((S += Shape<A>() + ","), ...);
    return S + "...)";
  }
};

template <typename T>
std::string Shape() {
  return TShape<T>::Get();
}

}  // namespace sdkabi

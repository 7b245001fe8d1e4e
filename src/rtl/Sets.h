// A small set of enumeration values (the system's "set of" types: component state, locate
// options, compare options), kept as a bit mask.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace ostrel {

// Set of values of the enumeration E; every value must lie in 0..63.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Items) {
    for (E Item : Items) FBits |= Bit(Item);
  }
  constexpr bool Contains(E Item) const { return (FBits & Bit(Item)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet& Include(E Item) {
    FBits |= Bit(Item);
    return *this;
  }
  constexpr TSet& Exclude(E Item) {
    FBits &= ~Bit(Item);
    return *this;
  }
  // Union, difference and intersection.
  constexpr TSet operator+(TSet Other) const { return FromBits(FBits | Other.FBits); }
  constexpr TSet operator-(TSet Other) const { return FromBits(FBits & ~Other.FBits); }
  constexpr TSet operator*(TSet Other) const { return FromBits(FBits & Other.FBits); }
  constexpr TSet& operator+=(TSet Other) {
    FBits |= Other.FBits;
    return *this;
  }
  constexpr TSet& operator-=(TSet Other) {
    FBits &= ~Other.FBits;
    return *this;
  }
  constexpr bool operator==(const TSet&) const = default;
  constexpr uint64_t Bits() const { return FBits; }
  static constexpr TSet FromBits(uint64_t Bits) {
    TSet S;
    S.FBits = Bits;
    return S;
  }

 private:
  static constexpr uint64_t Bit(E Item) {
    return uint64_t{1} << (static_cast<unsigned>(Item) & 63u);
  }
  uint64_t FBits = 0;
};

}  // namespace ostrel

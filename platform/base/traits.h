// The few type traits driver code needs, built on compiler builtins so that
// the image target needs no <type_traits>.
#pragma once

namespace base {

template <typename T, typename U>
inline constexpr bool kIsSame = __is_same(T, U);

template <typename T>
inline constexpr bool kIsTriviallyCopyable = __is_trivially_copyable(T);

template <typename T>
inline constexpr bool kIsUnsigned = static_cast<T>(-1) > static_cast<T>(0);

template <typename T>
struct RemoveVolatile {
  using Type = T;
};
template <typename T>
struct RemoveVolatile<volatile T> {
  using Type = T;
};

}  // namespace base

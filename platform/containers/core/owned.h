// State that a format keeps for an open container, member or decoder: owned where it is made and
// released by a function that knows its type, so that the mount walk can hold any format's state
// without knowing its shape. Allocations never throw: containers are hostile input, and an
// allocation that fails answers NotEnoughMemory instead of ending the process.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace platform::containers {

using Owned = std::unique_ptr<void, void (*)(void*)>;

inline Owned NoState() {
  return {nullptr, [](void*) {}};
}

// A fresh T owned by `owned`, or nullptr (and `owned` unchanged) when memory runs out.
template <class T>
T* Make(Owned& owned) {
  T* made = new (std::nothrow) T{};
  if (made != nullptr) owned = Owned(made, [](void* state) { delete static_cast<T*>(state); });
  return made;
}

// Room for `needed` elements in `array`, which holds `used` of its `capacity`: it doubles, so
// growing element by element costs a copy per element overall. False when memory runs out, and
// the array is then as it was.
template <class T>
bool Reserve(std::unique_ptr<T[]>& array, std::size_t& capacity, std::size_t used,
             std::size_t needed) {
  if (needed <= capacity) return true;
  std::size_t grown = capacity < 16 ? 16 : capacity;
  while (grown < needed) grown *= 2;
  std::unique_ptr<T[]> larger(new (std::nothrow) T[grown]);
  if (larger == nullptr) return false;
  for (std::size_t k = 0; k < used; ++k) larger[k] = std::move(array[k]);
  array = std::move(larger);
  capacity = grown;
  return true;
}

template <class T>
T& StateOf(void* state) {
  return *static_cast<T*>(state);
}
template <class T>
const T& StateOf(const void* state) {
  return *static_cast<const T*>(state);
}

}  // namespace platform::containers

// Memory for the objects that the platform layer and the framework keep for
// the life of the process (service objects, mutex objects, thread handles).
//
// The program's own operator new serves from the framework's pools once they
// are up. These objects must not sit there: they outlive the pools, they are
// needed while a failure is reported (when the pools may be exhausted), and
// the pools' leak report must count only what callers left allocated. They
// live in static storage or on the C heap instead.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace plat {

// An object made on first use in static storage and never destroyed: threads
// may still use it while the process exits, and making it takes no memory.
template <class T>
T& StaticObject() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = ::new (static_cast<void*>(storage)) T();
  return *object;
}

// A standard allocator on malloc and free, for containers of such objects.
template <class T>
struct CHeapAllocator {
  using value_type = T;
  CHeapAllocator() noexcept = default;
  template <class U>
  CHeapAllocator(const CHeapAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = std::malloc(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }
  template <class U>
  bool operator==(const CHeapAllocator<U>&) const noexcept {
    return true;
  }
};

using CHeapString = std::basic_string<char, std::char_traits<char>, CHeapAllocator<char>>;

// One object on the C heap; NULL when the C heap refuses.
template <class T, class... Args>
T* NewOnCHeap(Args&&... args) {
  void* block = std::malloc(sizeof(T));
  if (block == nullptr) return nullptr;
  return ::new (block) T{std::forward<Args>(args)...};
}

template <class T>
void DeleteOnCHeap(T* object) {
  if (object == nullptr) return;
  object->~T();
  std::free(object);
}

}  // namespace plat

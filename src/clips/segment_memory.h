#pragma once
// Memory for the replay ring's segment buffers. A buffer of a megabyte or so
// lives about as long as the ring's duration and leaves it oldest first;
// through malloc such buffers end up as holes in its heaps that stay part of
// the process, so the process grows well past what the ring holds. Large
// buffers therefore come straight from the kernel: freeing one gives its
// pages back at once, and the room a growing buffer has reserved but not yet
// filled costs nothing until it is written.
#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace brova::clips {

template <class T>
struct SegmentAllocator {
  using value_type = T;
  // Below this, malloc's own pools serve better (the sound ring's segments).
  static constexpr std::size_t kDirectFrom = 64 * 1024;

  SegmentAllocator() noexcept = default;
  template <class U>
  SegmentAllocator(const SegmentAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    std::size_t bytes = count * sizeof(T);
    if (bytes < kDirectFrom) return std::allocator<T>().allocate(count);
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }

  void deallocate(T* pointer, std::size_t count) noexcept {
    std::size_t bytes = count * sizeof(T);
    if (bytes < kDirectFrom) {
      std::allocator<T>().deallocate(pointer, count);
    } else {
      ::munmap(pointer, bytes);
    }
  }

  template <class U>
  bool operator==(const SegmentAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace brova::clips

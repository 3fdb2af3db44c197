// Memory for the few large buffers of a plot (a full card's columns, the picture's pixels).
// Page faults are dear, and a full card's columns touch thousands of fresh pages; on Linux
// buffers of a quarter megabyte or more therefore come straight from the kernel, aligned for
// huge pages and marked for them, so they cost a few faults instead (large_buffer_linux.cpp;
// where the kernel gives no huge pages they are ordinary pages). Smaller buffers, and every
// buffer on other systems (large_buffer_other.cpp), come from the usual heap.
#pragma once

#include <cstddef>

namespace plot {

void* allocateLarge(std::size_t bytes);  // throws std::bad_alloc
void releaseLarge(void* buffer, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

// `bytes` bytes from allocateLarge, left as they come (zero, or whatever the heap held).
class LargeBuffer {
  public:
    explicit LargeBuffer(std::size_t bytes) : bytes_(bytes), data_(allocateLarge(bytes)) {}
    ~LargeBuffer() { releaseLarge(data_, bytes_); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    unsigned char* data() const { return static_cast<unsigned char*>(data_); }
    std::size_t size() const { return bytes_; }

  private:
    std::size_t bytes_;
    void* data_;
};

}  // namespace plot

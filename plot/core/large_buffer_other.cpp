#include <new>

#include "plot/core/large_buffer.h"

namespace plot {

// Without Linux's huge pages, the usual heap serves every size.
void* allocateLarge(std::size_t bytes) { return ::operator new(bytes); }

void releaseLarge(void* buffer, std::size_t) noexcept { ::operator delete(buffer); }

}  // namespace plot

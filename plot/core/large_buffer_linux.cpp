/*
 * Serves small requests from the heap and large ones from the kernel in whole, aligned huge pages.
 * No record is kept of which way a buffer came: releaseLarge works it out from the size, so it
 * must be given the same byte count as allocateLarge.
 */
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "plot/core/large_buffer.h"

namespace plot {

namespace {

constexpr std::size_t kLarge = 256 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < kLarge) return ::operator new(bytes);
    const std::size_t size = roundedUp(bytes);
    // One huge page more than needed, so an aligned start lies within; the rest is returned.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // With a mapping at 5 MiB, the aligned start is 6 MiB: 1 MiB is unmapped in front and 1 MiB
    // behind.
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void releaseLarge(void* buffer, std::size_t bytes) noexcept {
    if (bytes < kLarge) {
        ::operator delete(buffer);
        return;
    }
    ::munmap(buffer, roundedUp(bytes));
}

}  // namespace plot

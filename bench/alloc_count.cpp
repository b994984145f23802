/*
 * Replaces the global operator new and delete with malloc and free wrappers that keep a running
 * total of bytes in use and the highest total seen. PeakAllocation resets that peak to the current
 * total when it is built, so Bytes reports only the growth above the level at that moment.
 */
#include "alloc_count.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    // Counting the usable size, and not the requested size, keeps each add here equal to the
    // subtract made in Release.
    const std::size_t usable = malloc_usable_size(p);
    const std::size_t now = g_in_use.fetch_add(usable) + usable;
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop also ends once another thread has stored a
    // larger value.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr)
        return;
    g_in_use.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

namespace torvane_bench {

PeakAllocation::PeakAllocation() : base_(g_in_use.load()) { g_peak.store(base_); }

std::size_t PeakAllocation::Bytes() const { return g_peak.load() - base_; }

} // namespace torvane_bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

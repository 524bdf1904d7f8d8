/*
 * Counts down this thread's allocations and refuses the one that brings the counter to zero. The
 * operator new forms pass through the counter, while the operator delete forms go straight to
 * free. The state is thread-local and not held in the object, so a second FailingAllocation on the
 * same thread takes over the first one's countdown.
 */
#include "failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace quenza::test {
namespace {

// Allocations left before the failing one (0: none is armed), and whether it came.
thread_local std::size_t g_countdown = 0;
thread_local bool g_failed = false;

// False when this allocation is the one that must fail.
bool may_allocate() noexcept {
    if (g_countdown == 0) return true;
    // With nth = 2, the first call leaves 1 and succeeds; the second reaches 0 and fails, and that
    // 0 lets later calls through.
    if (--g_countdown > 0) return true;
    g_failed = true;
    return false;
}

void* allocate(std::size_t size) noexcept {
    if (!may_allocate()) return nullptr;
    // malloc(0) may return null, which would look like a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

FailingAllocation::FailingAllocation(std::size_t nth) {
    g_countdown = nth;
    g_failed = false;
}

FailingAllocation::~FailingAllocation() { g_countdown = 0; }

bool FailingAllocation::failed() const noexcept { return g_failed; }

}  // namespace quenza::test

void* operator new(std::size_t size) { return quenza::test::allocate_or_throw(size); }
void* operator new[](std::size_t size) { return quenza::test::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return quenza::test::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return quenza::test::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

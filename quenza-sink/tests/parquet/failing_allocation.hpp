#pragma once
// Makes one allocation of the current thread fail, as it would when memory runs
// out. The test program that links failing_allocation.cpp replaces the global
// operator new and delete (plain, array and nothrow forms) with malloc and free
// that count this thread's allocations while a FailingAllocation is alive.

#include <cstddef>

namespace quenza::test {

class FailingAllocation {
public:
    //! The `nth` allocation (1 = the next) of this thread throws std::bad_alloc
    //! (the nothrow forms return null); the others succeed.
    explicit FailingAllocation(std::size_t nth);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    //! True once the failure happened.
    bool failed() const noexcept;
};

}  // namespace quenza::test

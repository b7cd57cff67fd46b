#pragma once

namespace quorvane::test
{

/** Counts the heap allocations (malloc, calloc, realloc and the aligned forms, which operator
    new and JUCE's buffers end in) that the calling thread makes while an instance is alive. The
    test executable replaces the C allocator, so this also sees allocations made inside JUCE and
    inside a plug-in the test has loaded. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    long getCount() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    long startCount;
    bool wasCounting;
};

} // namespace quorvane::test

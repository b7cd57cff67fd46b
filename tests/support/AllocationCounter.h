#pragma once

namespace quorvane::test
{

/** Counts the heap allocations (every form of operator new) that the calling thread makes while
    an instance is alive. The test executable replaces the global allocation functions, so this
    also sees allocations made inside JUCE and inside a plug-in the test has loaded. */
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

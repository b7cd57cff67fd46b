#pragma once

#include <cstddef>
#include <memory>

namespace quorvane
{

/** Floats on 64-byte boundaries, as the transforms' vector code and the multiply-accumulate loops
    want them. Zeroed on allocation; never reallocates by itself. */
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t count);

    float* data() noexcept { return storage.get(); }
    const float* data() const noexcept { return storage.get(); }
    size_t size() const noexcept { return count; }

private:
    struct Free
    {
        void operator() (float* p) const noexcept;
    };

    std::unique_ptr<float[], Free> storage;
    size_t count = 0;
};

/** Rounds a count of floats up so that consecutive arrays keep the 64-byte alignment. */
constexpr int alignedLength (int count) noexcept
{
    return (count + 15) & ~15;
}

/** Real transforms of one power-of-two size with FFTW's single-precision plans, spectra in split
    real and imaginary arrays of size / 2 + 1 bins. Unnormalised: inverse (forward (x)) is size · x.

    Construction plans (once per size and process, serialised by a mutex, never on the audio
    thread); the transforms themselves allocate nothing and may run on any thread. Every array
    handed to them must come from AlignedFloats at an offset that keeps 64-byte alignment. */
class RealFft
{
public:
    explicit RealFft (int size);

    int getSize() const noexcept { return size; }

    /** `input` is left unchanged. */
    void forward (const float* input, float* re, float* im) const noexcept;
    /** Overwrites `re` and `im`. */
    void inverse (float* re, float* im, float* output) const noexcept;

private:
    int size;
    void* forwardPlan;
    void* inversePlan;
};

} // namespace quorvane

#include "engine/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace quorvane
{
namespace
{
constexpr size_t alignment = 64;

struct Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

/** FFTW's planner is not thread-safe; executing a finished plan is. Plans live as long as the
    process (the registry is never destroyed, so no static destructor can pull a plan from under
    a renderer), and a transform never waits for or races with planning. Buffered solvers are
    excluded because they allocate their buffers inside every execution. */
Plans plansFor (int size)
{
    struct Registry
    {
        std::mutex mutex;
        std::map<int, Plans> plans;
    };
    static auto* const registry = new Registry();

    const std::lock_guard<std::mutex> lock (registry->mutex);
    auto& plans = registry->plans;

    if (const auto found = plans.find (size); found != plans.end())
        return found->second;

    AlignedFloats time (static_cast<size_t> (size));
    AlignedFloats re (static_cast<size_t> (alignedLength (size / 2 + 1)));
    AlignedFloats im (re.size());

    const fftwf_iodim dimension { size, 1, 1 };
    constexpr unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;

    Plans made;
    made.forward = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, time.data(), re.data(), im.data(), flags);
    made.inverse = fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, re.data(), im.data(), time.data(), flags);

    if (made.forward == nullptr || made.inverse == nullptr)
        throw std::runtime_error ("No FFT plan for this size.");

    return plans.emplace (size, made).first->second;
}
} // namespace

AlignedFloats::AlignedFloats (size_t n)
    : count (n)
{
    if (n == 0)
        return;

    const auto bytes = (n * sizeof (float) + alignment - 1) / alignment * alignment;
    auto* p = static_cast<float*> (std::aligned_alloc (alignment, bytes));

    if (p == nullptr)
        throw std::bad_alloc();

    std::fill (p, p + bytes / sizeof (float), 0.0f);
    storage.reset (p);
}

void AlignedFloats::Free::operator() (float* p) const noexcept
{
    std::free (p);
}

RealFft::RealFft (int n)
    : size (n)
{
    if (n < 2 || (n & (n - 1)) != 0)
        throw std::invalid_argument ("FFT size must be a power of two.");

    const auto plans = plansFor (n);
    forwardPlan = plans.forward;
    inversePlan = plans.inverse;
}

void RealFft::forward (const float* input, float* re, float* im) const noexcept
{
    // A forward real transform never writes its input.
    fftwf_execute_split_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (input), re, im);
}

void RealFft::inverse (float* re, float* im, float* output) const noexcept
{
    fftwf_execute_split_dft_c2r (static_cast<fftwf_plan> (inversePlan), re, im, output);
}

} // namespace quorvane

/*
 * Wraps FFTW real transforms of one size. The constructor allocates a real buffer of n doubles and
 * a complex buffer of n/2+1 bins, and plans a forward and an inverse transform between them.
 * forward and inverse copy data into one buffer, execute, and copy results out of the other,
 * overwriting both buffers on each call. One function-static mutex guards every plan creation and
 * destruction and the cleanup call across all instances.
 */
#include "engine/generator/Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace quorvane::generator
{
namespace
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

fftw_complex* bins (void* p) { return static_cast<fftw_complex*> (p); }
} // namespace

Fft::Fft (int size)
    : n (size)
{
    if (size < 2)
        throw std::invalid_argument ("a transform needs at least two points");

    const std::lock_guard<std::mutex> lock (plannerMutex());
    timeBuffer = static_cast<double*> (fftw_malloc (sizeof (double) * static_cast<std::size_t> (n)));
    freqBuffer = fftw_malloc (sizeof (fftw_complex) * static_cast<std::size_t> (numBins()));

    if (timeBuffer != nullptr && freqBuffer != nullptr)
    {
        forwardPlan = fftw_plan_dft_r2c_1d (n, timeBuffer, bins (freqBuffer), FFTW_ESTIMATE);
        inversePlan = fftw_plan_dft_c2r_1d (n, bins (freqBuffer), timeBuffer, FFTW_ESTIMATE);
    }

    // On failure, whatever was planned or allocated is released before throwing: bad_alloc when a
    // buffer was not allocated, runtime_error when FFTW returned no plan.
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftw_destroy_plan (static_cast<fftw_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftw_destroy_plan (static_cast<fftw_plan> (inversePlan));
        fftw_free (timeBuffer);
        fftw_free (freqBuffer);
        if (timeBuffer == nullptr || freqBuffer == nullptr)
            throw std::bad_alloc();
        throw std::runtime_error ("FFTW could not plan a transform");
    }
}

Fft::~Fft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    fftw_destroy_plan (static_cast<fftw_plan> (forwardPlan));
    fftw_destroy_plan (static_cast<fftw_plan> (inversePlan));
    fftw_free (timeBuffer);
    fftw_free (freqBuffer);
}

Spectrum Fft::forward (const std::vector<double>& input)
{
    const auto count = std::min (input.size(), static_cast<std::size_t> (n));
    // Zeroing first pads short input; longer input is cut to n samples.
    std::memset (timeBuffer, 0, sizeof (double) * static_cast<std::size_t> (n));
    std::memcpy (timeBuffer, input.data(), sizeof (double) * count);
    fftw_execute (static_cast<fftw_plan> (forwardPlan));

    Spectrum result (static_cast<std::size_t> (numBins()));
    const auto* f = bins (freqBuffer);
    for (int k = 0; k < numBins(); ++k)
        result[static_cast<std::size_t> (k)] = { f[k][0], f[k][1] };
    return result;
}

std::vector<double> Fft::inverse (const Spectrum& spectrum)
{
    if (spectrum.size() != static_cast<std::size_t> (numBins()))
        throw std::logic_error ("spectrum size does not match the transform");

    // The complex buffer is refilled on every call, since FFTW's complex-to-real execution may
    // overwrite its input.
    auto* f = bins (freqBuffer);
    for (int k = 0; k < numBins(); ++k)
    {
        f[k][0] = spectrum[static_cast<std::size_t> (k)].real();
        f[k][1] = spectrum[static_cast<std::size_t> (k)].imag();
    }

    fftw_execute (static_cast<fftw_plan> (inversePlan));

    std::vector<double> result (static_cast<std::size_t> (n));
    // FFTW's inverse is unnormalised, so forward then inverse would give n times the input;
    // dividing by n restores it.
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i)
        result[static_cast<std::size_t> (i)] = timeBuffer[i] * scale;
    return result;
}

int transformSizeFor (int length)
{
    // The size doubles from 16 until it holds twice the length: 100 samples need 200, giving 256,
    // and zero or negative lengths give 16.
    int size = 16;
    while (size < 2 * length)
        size *= 2;
    return size;
}

void releaseFftwMemory()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    fftw_cleanup();
}

} // namespace quorvane::generator

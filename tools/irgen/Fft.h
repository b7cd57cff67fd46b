#pragma once

#include <fftw3.h>

#include <complex>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace irgen
{

using Spectrum = std::vector<std::complex<double>>;

/** Real FFT of one fixed size on FFTW.

    Plans are made with FFTW_ESTIMATE: measuring plans would pick algorithms by timing, and then two
    runs of the generator could round differently. The transform owns its aligned buffers so that the
    plan always sees the same alignment. Not thread-safe: give each thread its own instance (and make
    instances on one thread, since FFTW's planner is not re-entrant). */
class RealFft
{
public:
    explicit RealFft (int size)
        : n (size),
          timeBuffer (static_cast<double*> (fftw_malloc (sizeof (double) * static_cast<std::size_t> (size)))),
          freqBuffer (static_cast<fftw_complex*> (fftw_malloc (sizeof (fftw_complex) * static_cast<std::size_t> (size / 2 + 1))))
    {
        if (timeBuffer == nullptr || freqBuffer == nullptr)
            throw std::bad_alloc();

        forwardPlan = fftw_plan_dft_r2c_1d (n, timeBuffer, freqBuffer, FFTW_ESTIMATE);
        inversePlan = fftw_plan_dft_c2r_1d (n, freqBuffer, timeBuffer, FFTW_ESTIMATE);

        if (forwardPlan == nullptr || inversePlan == nullptr)
            throw std::runtime_error ("FFTW could not plan a transform");
    }

    ~RealFft()
    {
        fftw_destroy_plan (forwardPlan);
        fftw_destroy_plan (inversePlan);
        fftw_free (timeBuffer);
        fftw_free (freqBuffer);
    }

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const { return n; }
    int numBins() const { return n / 2 + 1; }

    /** Spectrum of `input`, zero-padded (or truncated) to the transform size. */
    Spectrum forward (const std::vector<double>& input)
    {
        const auto count = std::min (input.size(), static_cast<std::size_t> (n));
        std::memset (timeBuffer, 0, sizeof (double) * static_cast<std::size_t> (n));
        std::memcpy (timeBuffer, input.data(), sizeof (double) * count);
        fftw_execute (forwardPlan);

        Spectrum result (static_cast<std::size_t> (numBins()));
        for (int k = 0; k < numBins(); ++k)
            result[static_cast<std::size_t> (k)] = { freqBuffer[k][0], freqBuffer[k][1] };
        return result;
    }

    /** Time signal of a one-sided spectrum, scaled so that inverse (forward (x)) == x. */
    std::vector<double> inverse (const Spectrum& spectrum)
    {
        if (spectrum.size() != static_cast<std::size_t> (numBins()))
            throw std::logic_error ("spectrum size does not match the transform");

        for (int k = 0; k < numBins(); ++k)
        {
            freqBuffer[k][0] = spectrum[static_cast<std::size_t> (k)].real();
            freqBuffer[k][1] = spectrum[static_cast<std::size_t> (k)].imag();
        }

        fftw_execute (inversePlan);

        std::vector<double> result (static_cast<std::size_t> (n));
        const double scale = 1.0 / n;
        for (int i = 0; i < n; ++i)
            result[static_cast<std::size_t> (i)] = timeBuffer[i] * scale;
        return result;
    }

private:
    int n;
    double* timeBuffer;
    fftw_complex* freqBuffer;
    fftw_plan forwardPlan {};
    fftw_plan inversePlan {};
};

} // namespace irgen

#pragma once

#include <complex>
#include <vector>

namespace quorvane::generator
{

using Spectrum = std::vector<std::complex<double>>;

/** Real double-precision transform of one size, on FFTW.

    Plans are made with FFTW_ESTIMATE: measured plans would pick algorithms by timing, and then two
    runs could round differently. Making and destroying plans is serialised by one mutex (FFTW's
    planner is not re-entrant), so instances may be made on any thread; each instance owns its
    aligned buffers and is used by one thread at a time. */
class Fft
{
public:
    explicit Fft (int size);
    ~Fft();

    Fft (const Fft&) = delete;
    Fft& operator= (const Fft&) = delete;

    int size() const noexcept { return n; }
    int numBins() const noexcept { return n / 2 + 1; }

    /** Spectrum of `input`, zero-padded (or truncated) to the transform size. */
    Spectrum forward (const std::vector<double>& input);

    /** Time signal of a one-sided spectrum, scaled so that inverse (forward (x)) == x. */
    std::vector<double> inverse (const Spectrum& spectrum);

private:
    int n;
    double* timeBuffer = nullptr;
    void* freqBuffer = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

/** The power-of-two transform (at least 16 points) that holds a response of `length` samples with
    as much silence after it, so that shifts and products do not wrap round. */
int transformSizeFor (int length);

/** Frees what FFTW keeps between plans; only when no Fft exists, at a program's end, so that leak
    checkers see nothing. */
void releaseFftwMemory();

} // namespace quorvane::generator

# Everything comes from Debian packages installed by scripts/setup.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# JUCE's convolution uses single-precision FFTW when JUCE_DSP_USE_STATIC_FFTW is set.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# Everything comes from Debian packages installed by scripts/setup.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# JUCE's convolution uses single-precision FFTW when JUCE_DSP_USE_STATIC_FFTW is set.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# The response generator (src/engine/generator): libmysofa reads the SOFA files of HRTF sets, the
# built-in one and those listeners bring; double-precision FFTW does its synthesis and libsoxr
# converts sample rates.
pkg_check_modules(MYSOFA REQUIRED IMPORTED_TARGET libmysofa)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)

# zita-convolver: the benchmarks measure the renderer against it (it ships no pkg-config file).
find_path(ZITA_CONVOLVER_INCLUDE_DIR zita-convolver.h)
find_library(ZITA_CONVOLVER_LIBRARY zita-convolver)
if(ZITA_CONVOLVER_INCLUDE_DIR AND ZITA_CONVOLVER_LIBRARY)
    add_library(zita::convolver UNKNOWN IMPORTED)
    set_target_properties(zita::convolver PROPERTIES
        IMPORTED_LOCATION "${ZITA_CONVOLVER_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${ZITA_CONVOLVER_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "PkgConfig::FFTW3F;Threads::Threads")
endif()

# lilv: the LV2 host of the tests and the benchmarks loads the built LV2 bundle through it.
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)

# Compiles the JUCE modules exactly once, into the static library quorvane_juce, and re-exports
# their include paths and settings so that our library, the plug-in wrappers, the tests, tools and
# benchmarks all share the one copy instead of each compiling JUCE again.
add_library(quorvane_juce STATIC)

target_link_libraries(quorvane_juce
    PRIVATE
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_core
        # SHA-256 of a listener's files, stored with the project to notice a changed file.
        juce::juce_cryptography
        juce::juce_data_structures
        juce::juce_dsp
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        # Head-tracker input: orientation messages over UDP.
        juce::juce_osc
    PUBLIC
        juce::juce_recommended_config_flags
        # Debian's JUCE decodes images with the system libpng and libjpeg.
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::FFTW3F
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(quorvane_juce
    PUBLIC
        # Debian's JUCE is built without its bundled codecs, browser and curl.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_MP3AUDIOFORMAT=0
        # Tests and tools load the built plug-in the way a DAW does.
        JUCE_PLUGINHOST_VST3=1
        # JUCE's own FFT, not FFTW: FFTW allocates memory inside every real-valued transform of
        # 256 points or more (the plans JUCE makes for it use a buffered solver), and the
        # convolution engines run those transforms on the audio thread. JUCE's FFT works in
        # stack scratch space up to 16384 points.
        JUCE_DSP_USE_STATIC_FFTW=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        # Tests and tools pump the message loop while they wait for asynchronous work.
        JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE
        $<TARGET_PROPERTY:quorvane_juce,COMPILE_DEFINITIONS>)

target_include_directories(quorvane_juce
    INTERFACE
        $<TARGET_PROPERTY:quorvane_juce,INCLUDE_DIRECTORIES>)

# The VST3 SDK headers shipped inside JUCE; our channel-order code uses the VST3 client's own
# channel mapping, which lives in a header that includes them.
get_target_property(_juce_module_path juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
target_include_directories(quorvane_juce SYSTEM
    INTERFACE
        "${_juce_module_path}/juce_audio_processors/format_types/VST3_SDK")

# Everything ends up inside a plug-in that a host loads next to other plug-ins: keep symbols private.
set_target_properties(quorvane_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

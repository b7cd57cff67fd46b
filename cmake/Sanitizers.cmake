# -DQUORVANE_SANITIZE=ON builds everything (JUCE included) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report aborts the process, so a report fails its test.
option(QUORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(QUORVANE_SANITIZE)
    set(_quorvane_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${_quorvane_sanitize_flags})
    add_link_options(${_quorvane_sanitize_flags})
endif()

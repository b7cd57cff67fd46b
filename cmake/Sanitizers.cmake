# QUORVANE_SANITIZE builds everything (JUCE included) with sanitizers. Any report aborts the
# process, so a report fails its test.
#   ON or address   AddressSanitizer and UndefinedBehaviorSanitizer
#   thread          ThreadSanitizer. It cannot be combined with AddressSanitizer, and it only sees
#                   races in code it instrumented, so the JUCE library and the VST3 bundle that the
#                   host tests load are built with it like everything else.
set(QUORVANE_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON or address (ASan + UBSan), thread (TSan)")
set_property(CACHE QUORVANE_SANITIZE PROPERTY STRINGS OFF ON address thread)

if(NOT QUORVANE_SANITIZE)
    set(_quorvane_sanitize_flags "")
elseif(QUORVANE_SANITIZE STREQUAL "thread")
    set(_quorvane_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(QUORVANE_SANITIZE STREQUAL "address" OR QUORVANE_SANITIZE STREQUAL "ON")
    set(_quorvane_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
else()
    message(FATAL_ERROR "QUORVANE_SANITIZE='${QUORVANE_SANITIZE}': use OFF, ON, address or thread")
endif()

add_compile_options(${_quorvane_sanitize_flags})
add_link_options(${_quorvane_sanitize_flags})

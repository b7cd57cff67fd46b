# Binaural impulse-response library: builds the tool in tools/irgen on the generator library
# (quorvane_generator, src/engine/generator), runs it at build time to make the 414 responses from
# the measured HRIR set, and embeds them into a library target.
#
#   include(IrLibrary)                  # from the top-level CMakeLists.txt
#   quorvane_add_ir_library(<target> [SOFA_FILE <file.sofa>])
#
# Call quorvane_add_ir_library once, in the directory that creates <target>: CMake attaches a
# custom command's rule only to targets of the directory that adds it. The target gets the
# generated sources (IrFiles.cpp for namespace IR_FILES, IrBinaryLists.cpp for the per-layout
# lists and irBinaryLayoutTable) and the generated directory as a PUBLIC include path, so that
# its users can include "IrFiles.h" and "IrBinaryLists.h".
#
# The responses (about 104 MiB) are never turned into C++ literals: an assembler file pulls each
# WAV in with .incbin. It is assembled in an object library of its own, so none of the target's
# C++ flags reach the assembler.

include_guard(GLOBAL)

# enable_language is only allowed at file scope; this file is meant to be included from the top.
if(NOT CMAKE_ASM_COMPILER_LOADED)
    enable_language(ASM)
endif()

set(QUORVANE_HRIR_SOFA "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa" CACHE FILEPATH
    "Measured HRIR set (SOFA, 44.1 kHz) the binaural impulse responses are made from")

set(_quorvane_irgen_dir "${CMAKE_CURRENT_LIST_DIR}/../tools/irgen")

function(quorvane_add_ir_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOFA_FILE" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quorvane_add_ir_library: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "quorvane_add_ir_library: no target named ${target}")
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        message(FATAL_ERROR "quorvane_add_ir_library(${target}) must be called in ${target_dir}, "
                            "where ${target} is created")
    endif()
    if(TARGET quorvane_ir_data)
        message(FATAL_ERROR "quorvane_add_ir_library may be called only once")
    endif()
    if(NOT TARGET quorvane_generator)
        message(FATAL_ERROR "quorvane_add_ir_library: the generator library (quorvane_generator) must exist first")
    endif()

    set(sofa "${QUORVANE_HRIR_SOFA}")
    if(arg_SOFA_FILE)
        set(sofa "${arg_SOFA_FILE}")
    endif()
    if(NOT EXISTS "${sofa}")
        message(FATAL_ERROR "HRIR set ${sofa} not found (Debian package libmysofa1 installs it)")
    endif()

    # What the tool makes and how it names it, from the plug-in's speaker and layout catalogue; a
    # library of its own so that the tests can drive it with other layouts than the catalogue's.
    add_library(quorvane_irgen_naming STATIC
        "${_quorvane_irgen_dir}/Tables.cpp"
        "${_quorvane_irgen_dir}/Output.cpp")
    target_include_directories(quorvane_irgen_naming PUBLIC "${_quorvane_irgen_dir}")
    target_link_libraries(quorvane_irgen_naming PUBLIC quorvane_catalogue)

    # The responses themselves come from the generator library (src/engine/generator).
    add_executable(quorvane_irgen "${_quorvane_irgen_dir}/main.cpp")
    target_link_libraries(quorvane_irgen PRIVATE quorvane_irgen_naming quorvane_generator)
    # It runs in every clean build, Debug builds included: always optimise it.
    foreach(t quorvane_irgen quorvane_irgen_naming)
        target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-O2>)
    endforeach()

    set(out_dir "${CMAKE_BINARY_DIR}/generated/ir")
    set(asm_source "${out_dir}/IrIncbin.s")
    set(cxx_sources
        "${out_dir}/IrFiles.h"
        "${out_dir}/IrFiles.cpp"
        "${out_dir}/IrBinaryLists.h"
        "${out_dir}/IrBinaryLists.cpp")

    # The WAV files are written next to these outputs. The generator rewrites all of them on every
    # run, so the assembler file is always newer than the data it includes.
    add_custom_command(
        OUTPUT "${asm_source}" ${cxx_sources}
        COMMAND quorvane_irgen --sofa "${sofa}" --out "${out_dir}"
        DEPENDS quorvane_irgen "${sofa}"
        COMMENT "Generating the binaural impulse responses"
        VERBATIM)

    add_library(quorvane_ir_data OBJECT "${asm_source}")
    set_target_properties(quorvane_ir_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

    target_sources(${target} PRIVATE ${cxx_sources} $<TARGET_OBJECTS:quorvane_ir_data>)
    target_include_directories(${target} PUBLIC "${out_dir}")
    set_property(DIRECTORY APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${out_dir}")
endfunction()

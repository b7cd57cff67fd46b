# Rebuilds of the JUCE modules dominate build time; ccache makes a repeated clean build cheap.
find_program(CCACHE_PROGRAM ccache)
# Paths below the source folder are hashed relative to it, so that another clone of the same
# sources (a CI checkout) reuses the cache.
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${CCACHE_PROGRAM}")
    message(STATUS "Using ccache: ${CCACHE_PROGRAM}")
endif()

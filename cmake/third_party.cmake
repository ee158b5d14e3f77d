# Third-party code comes from Debian packages at build time; nothing of it is kept in the repository.

# pugixml 1.13, from Debian's source package (scripts/setup runs apt-get source into the build tree).
set(CORVANE_PUGIXML_VERSION 1130)
set(CORVANE_PUGIXML_DIR "${CORVANE_THIRD_PARTY_DIR}/pugixml")
if(NOT EXISTS "${CORVANE_PUGIXML_DIR}/src/pugixml.cpp")
    message(FATAL_ERROR "pugixml source not found in ${CORVANE_PUGIXML_DIR}; run scripts/setup first")
endif()
file(STRINGS "${CORVANE_PUGIXML_DIR}/src/pugixml.hpp" _pugixml_version_line REGEX "define PUGIXML_VERSION ")
string(REGEX MATCH "[0-9]+" _pugixml_version "${_pugixml_version_line}")
if(NOT _pugixml_version STREQUAL CORVANE_PUGIXML_VERSION)
    message(FATAL_ERROR "pugixml ${CORVANE_PUGIXML_VERSION} expected, found ${_pugixml_version} in ${CORVANE_PUGIXML_DIR}")
endif()
add_library(pugixml STATIC "${CORVANE_PUGIXML_DIR}/src/pugixml.cpp")
target_include_directories(pugixml SYSTEM PUBLIC "${CORVANE_PUGIXML_DIR}/src")

if(CORVANE_BUILD_TESTS)
    if(NOT EXISTS "${CORVANE_GOOGLETEST_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest sources not found in ${CORVANE_GOOGLETEST_DIR}; run scripts/setup first")
    endif()
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${CORVANE_GOOGLETEST_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

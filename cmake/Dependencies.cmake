# Third-party libraries, found once for both targets.
#
# Linux: Debian's packages. Windows: GoogleTest is built from Debian's
# /usr/src/googletest with the cross compiler; libsodium is cross-built from
# Debian's source package by scripts/build-libsodium-mingw.sh into the build
# folder (ZELM_SODIUM_PREFIX).

find_package(Threads REQUIRED)

if(ZELM_WIN)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(zelm_gtest INTERFACE)
  target_link_libraries(zelm_gtest INTERFACE gtest gmock)
else()
  find_package(GTest REQUIRED)
  add_library(zelm_gtest INTERFACE)
  target_link_libraries(zelm_gtest INTERFACE GTest::gtest GTest::gmock)
endif()

# Our own main: it lets a test binary re-run itself as a child process
# (tests/support/child.h) before GoogleTest sees the arguments.
add_library(zelm_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
target_include_directories(zelm_gtest_main PUBLIC ${PROJECT_SOURCE_DIR})
# zelm_platform is defined later (platform/); CMake resolves the name at the end.
target_link_libraries(zelm_gtest_main PUBLIC zelm_gtest zelm_platform Threads::Threads)

# fmt in header-only mode, where formatting helps.
find_path(ZELM_FMT_INCLUDE fmt/format.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(zelm_fmt INTERFACE)
target_compile_definitions(zelm_fmt INTERFACE FMT_HEADER_ONLY=1)
if(ZELM_WIN)
  # The header-only library needs only headers; take Debian's, which are
  # target-independent, without pulling the rest of /usr/include in.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fmt-include)
  file(CREATE_LINK ${ZELM_FMT_INCLUDE}/fmt ${CMAKE_BINARY_DIR}/fmt-include/fmt SYMBOLIC)
  target_include_directories(zelm_fmt SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/fmt-include)
else()
  target_include_directories(zelm_fmt SYSTEM INTERFACE ${ZELM_FMT_INCLUDE})
endif()

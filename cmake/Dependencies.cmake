# Third-party libraries, found once for both targets.
#
# Linux: Debian's packages. Windows: GoogleTest is built from Debian's
# /usr/src/googletest with the cross compiler; libsodium is cross-built from
# Debian's source package by scripts/build-libsodium-mingw.sh into the build
# folder (zelm_cross_built); qrcodegen and Brotli likewise.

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

# libsodium, one target for both builds. Windows: a static library
# cross-built once from Debian's source package of the same version as the
# installed libsodium-dev (the script keeps a stamp and returns at once on
# later configure runs).
add_library(zelm_sodium INTERFACE)
if(ZELM_WIN)
  zelm_cross_built(zelm_sodium WHAT libsodium SCRIPT build-libsodium-mingw.sh PREFIX libsodium LIBS libsodium.a)
  target_link_libraries(zelm_sodium INTERFACE advapi32)
  target_compile_definitions(zelm_sodium INTERFACE SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELM_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(zelm_sodium INTERFACE PkgConfig::ZELM_SODIUM)
endif()

# The web-view shell (Linux only): GTK 3 and WebKitGTK 4.1, X11 for the
# key grabs and the foreground check; XTest and RandR drive its tests.
if(NOT ZELM_WIN)
  pkg_check_modules(ZELM_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  pkg_check_modules(ZELM_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(ZELM_X11_TEST REQUIRED IMPORTED_TARGET xtst xrandr)
  add_library(zelm_webkit INTERFACE)
  target_link_libraries(zelm_webkit INTERFACE PkgConfig::ZELM_WEBKIT PkgConfig::ZELM_X11)
  add_library(zelm_x11_test INTERFACE)
  target_link_libraries(zelm_x11_test INTERFACE PkgConfig::ZELM_X11_TEST PkgConfig::ZELM_X11)
endif()

# mDNS on Linux: the system's Avahi daemon through libavahi-client (its
# threaded poll). Windows resolves its DNS-SD functions from dnsapi.dll at
# run time and needs nothing here.
add_library(zelm_avahi INTERFACE)
if(NOT ZELM_WIN)
  pkg_check_modules(ZELM_AVAHI REQUIRED IMPORTED_TARGET avahi-client)
  target_link_libraries(zelm_avahi INTERFACE PkgConfig::ZELM_AVAHI)
endif()

# The QR code of the pairing offer: Debian's qrcodegen for C++. Windows: a
# static library cross-built once from the upstream tarball of Debian's
# source package of the installed libqrcodegencpp-dev's version by
# scripts/build-qrcodegen-mingw.sh into the build folder.
add_library(zelm_qrcodegen INTERFACE)
if(ZELM_WIN)
  zelm_cross_built(zelm_qrcodegen WHAT qrcodegen SCRIPT build-qrcodegen-mingw.sh PREFIX qrcodegen
                   LIBS libqrcodegencpp.a)
else()
  pkg_check_modules(ZELM_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  target_link_libraries(zelm_qrcodegen INTERFACE PkgConfig::ZELM_QRCODEGEN)
endif()

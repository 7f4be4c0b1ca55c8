# Brotli, one pair of targets for both builds: zelm_brotlidec (run time:
# the page files are decompressed when served) and, in the native build
# only, zelm_brotlienc (build time: tools/embed compresses them).
#
# Linux: Debian's libbrotli-dev. Windows: the decoder cross-built once from
# Debian's source package of the installed libbrotli-dev's version by
# scripts/build-brotli-mingw.sh into the build folder.
if(TARGET zelm_brotlidec)
  return()
endif()

add_library(zelm_brotlidec INTERFACE)
if(ZELM_WIN)
  set(ZELM_BROTLI_PREFIX ${CMAKE_BINARY_DIR}/_deps/brotli)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-brotli-mingw.sh
            ${CMAKE_BINARY_DIR}/_deps/brotli-build ${ZELM_BROTLI_PREFIX}
    RESULT_VARIABLE zelm_brotli_rc)
  if(NOT zelm_brotli_rc EQUAL 0)
    message(FATAL_ERROR "Brotli for Windows could not be built")
  endif()
  target_include_directories(zelm_brotlidec SYSTEM INTERFACE ${ZELM_BROTLI_PREFIX}/include)
  target_link_libraries(zelm_brotlidec INTERFACE ${ZELM_BROTLI_PREFIX}/lib/libbrotlidec.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELM_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  target_link_libraries(zelm_brotlidec INTERFACE PkgConfig::ZELM_BROTLI)
  add_library(zelm_brotlienc INTERFACE)
  target_link_libraries(zelm_brotlienc INTERFACE PkgConfig::ZELM_BROTLI)
endif()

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
  zelm_cross_built(zelm_brotlidec WHAT Brotli SCRIPT build-brotli-mingw.sh PREFIX brotli LIBS libbrotlidec.a)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELM_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  target_link_libraries(zelm_brotlidec INTERFACE PkgConfig::ZELM_BROTLI)
  add_library(zelm_brotlienc INTERFACE)
  target_link_libraries(zelm_brotlienc INTERFACE PkgConfig::ZELM_BROTLI)
endif()

# libdeflate's decompressor built from Debian's source package: for the Windows build, which has
# no libdeflate package, and for the fuzz build, which instruments it. scripts/fetch-libdeflate-
# source.sh fetches it with apt-get source into build-deps/. Defines velmora_libdeflate, the
# target payload/ decompresses with.
#
#   VELMORA_LIBDEFLATE_SOURCE  the unpacked source package (default: the newest of
#                              build-deps/libdeflate-*)
#   VELMORA_LIBDEFLATE=OFF     no libdeflate: zlib's uncompress alone
include_guard(GLOBAL)

option(VELMORA_LIBDEFLATE "Decompress the archive with libdeflate built from Debian's source" ON)
set(VELMORA_LIBDEFLATE_SOURCE "" CACHE PATH "libdeflate's unpacked Debian source package")

if(VELMORA_LIBDEFLATE)
  set(velmora_libdeflate_dir "${VELMORA_LIBDEFLATE_SOURCE}")
  if(NOT velmora_libdeflate_dir)
    file(GLOB velmora_libdeflate_dirs LIST_DIRECTORIES true
         "${CMAKE_CURRENT_LIST_DIR}/../build-deps/libdeflate-*")
    list(SORT velmora_libdeflate_dirs COMPARE NATURAL ORDER DESCENDING)
    list(GET velmora_libdeflate_dirs 0 velmora_libdeflate_dir)
  endif()
  if(NOT velmora_libdeflate_dir OR NOT EXISTS "${velmora_libdeflate_dir}/lib/zlib_decompress.c")
    message(FATAL_ERROR "libdeflate's source package not found: run "
                        "scripts/fetch-libdeflate-source.sh (apt-get source into build-deps/), give "
                        "-DVELMORA_LIBDEFLATE_SOURCE=DIR, or -DVELMORA_LIBDEFLATE=OFF for zlib alone")
  endif()
  message(STATUS "libdeflate from ${velmora_libdeflate_dir}")
  # What a zlib stream's decompression needs, as its Makefile builds it, and the raw deflate
  # compressor that velmora-pack writes the archive with.
  set(velmora_libdeflate_lib "${velmora_libdeflate_dir}/lib")
  add_library(velmora_libdeflate STATIC
    ${velmora_libdeflate_lib}/deflate_decompress.c
    ${velmora_libdeflate_lib}/deflate_compress.c
    ${velmora_libdeflate_lib}/zlib_decompress.c
    ${velmora_libdeflate_lib}/adler32.c
    ${velmora_libdeflate_lib}/utils.c
    ${velmora_libdeflate_lib}/x86/cpu_features.c)
  target_include_directories(velmora_libdeflate SYSTEM PUBLIC ${velmora_libdeflate_dir})
  target_compile_definitions(velmora_libdeflate PRIVATE _ANSI_SOURCE)
  # Its code, not ours: our warning flags are not its rules.
  target_compile_options(velmora_libdeflate PRIVATE -w -O2)
endif()

# Cross-building for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu-user runs the program with the cross root's loader, which must load the C library of its
# own build. The arm64 zlib package brings Debian's multiarch libc6:arm64 too, and the host's
# ld.so.cache leads the cross loader to its libc.so.6 (/usr/lib/aarch64-linux-gnu), whose
# private interface with the loader differs: pthread_create then spins, and every run with more
# than one thread hangs. LD_LIBRARY_PATH, searched before the cache, keeps the cross root's
# libc, and libstdc++, which only the cross root has.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)

# zlib for arm64 is Debian's multiarch zlib1g-dev:arm64, which installs beside the host's rather
# than under the cross root: its static library, and its two headers (the same for every
# architecture) copied to a folder of their own, so that the host's /usr/include, with the
# host's C library headers, never comes into the target's build.
set(ZLIB_LIBRARY /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "zlib for arm64")
if(NOT EXISTS ${ZLIB_LIBRARY})
  message(FATAL_ERROR "${ZLIB_LIBRARY} is missing: install zlib1g-dev:arm64 (multiarch)")
endif()
set(ZLIB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/zlib-include CACHE PATH "zlib's headers alone")
file(COPY /usr/include/zlib.h /usr/include/zconf.h DESTINATION ${ZLIB_INCLUDE_DIR})

# liblzma and libFLAC (with libogg) decode CHD hunks; where their multiarch :arm64 packages
# (liblzma-dev:arm64, libflac-dev:arm64) are installed, their static libraries and headers the
# same way. Without them the build reads those hunks as ones it cannot decode.
set(zoziri_arm64 /usr/lib/aarch64-linux-gnu)
if(EXISTS ${zoziri_arm64}/liblzma.a)
  set(ZOZIRI_LZMA_LIBRARY ${zoziri_arm64}/liblzma.a CACHE FILEPATH "liblzma for arm64")
  set(ZOZIRI_LZMA_INCLUDE ${CMAKE_BINARY_DIR}/lzma-include CACHE PATH "liblzma's headers alone")
  file(COPY /usr/include/lzma.h /usr/include/lzma DESTINATION ${ZOZIRI_LZMA_INCLUDE})
endif()
if(EXISTS ${zoziri_arm64}/libFLAC.a AND EXISTS ${zoziri_arm64}/libogg.a)
  set(ZOZIRI_FLAC_LIBRARY ${zoziri_arm64}/libFLAC.a CACHE FILEPATH "libFLAC for arm64")
  set(ZOZIRI_OGG_LIBRARY ${zoziri_arm64}/libogg.a CACHE FILEPATH "libogg for arm64")
  set(ZOZIRI_FLAC_INCLUDE ${CMAKE_BINARY_DIR}/flac-include CACHE PATH "libFLAC's headers alone")
  file(COPY /usr/include/FLAC DESTINATION ${ZOZIRI_FLAC_INCLUDE})
endif()
# zstd for arm64 likewise, from libzstd-dev:arm64 (multiarch), for qcow2's zstd clusters; a
# cache left without it by a configure before the package came is filled in.
set(zoziri_arm64_zstd /usr/lib/aarch64-linux-gnu/libzstd.a)
if(NOT EXISTS ${zoziri_arm64_zstd})
  message(FATAL_ERROR "${zoziri_arm64_zstd} is missing: install libzstd-dev:arm64 (multiarch)")
endif()
if(NOT ZOZIRI_ZSTD_LIBRARY)
  set(ZOZIRI_ZSTD_LIBRARY ${zoziri_arm64_zstd} CACHE FILEPATH "zstd for arm64" FORCE)
endif()
if(NOT ZOZIRI_ZSTD_INCLUDE)
  set(ZOZIRI_ZSTD_INCLUDE ${CMAKE_BINARY_DIR}/zstd-include CACHE PATH "zstd's headers alone" FORCE)
endif()
file(COPY /usr/include/zstd.h /usr/include/zstd_errors.h DESTINATION ${CMAKE_BINARY_DIR}/zstd-include)

# Debian armhf (32-bit ARM, hard float): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(RP_CROSS_TRIPLET arm-linux-gnueabihf)
set(RP_CROSS_PROCESSOR arm)
set(RP_CROSS_QEMU qemu-arm-static)
# The ABI notes of GCC 7.1 about passing some structures are no fault of this code.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# Mesa's llvmpipe draws wrong pixels under qemu-arm (its JIT's ARM code; the arm64 build
# and softpipe, Mesa's interpreter, give the right ones for the same programs): the GL
# tests use softpipe under emulation, and skip what takes it minutes (RP_SLOW_GL).
set(RP_EMULATED_TEST_ENV GALLIUM_DRIVER=softpipe RP_SLOW_GL=1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

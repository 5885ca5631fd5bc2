# Debian arm64 (AArch64): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(RP_CROSS_TRIPLET aarch64-linux-gnu)
set(RP_CROSS_PROCESSOR aarch64)
set(RP_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

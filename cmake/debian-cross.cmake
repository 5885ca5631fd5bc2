# Cross build for a Debian architecture installed through multiarch
# (scripts/install-cross-deps.sh): the cross compiler, the target's libraries
# under /usr/lib/<triplet>, the target's pkg-config files, and qemu-user to run
# the test programs. Included by toolchain-armhf.cmake and toolchain-arm64.cmake,
# which set RP_CROSS_TRIPLET, RP_CROSS_PROCESSOR and RP_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RP_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${RP_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${RP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RP_CROSS_TRIPLET}-g++)

# The target's libraries and headers live in the host's own tree (multiarch):
# look for them there, and for programs on the host.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads only the target's .pc files (and the architecture-neutral ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RP_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# RP_QEMU_ROOT: a folder that qemu-user looks in before / (its -L prefix), holding
# the target's copies of libraries that multiarch keeps for the host only: the
# target's /usr/lib/p7zip/7z.so, which Android's libbacktrace (under libutils) needs
# (scripts/install-cross-deps.sh ARCH QEMU_ROOT unpacks it). The linker resolves
# that dependency there too.
set(RP_QEMU_ROOT / CACHE PATH "qemu-user's -L prefix for the test programs")
if(NOT RP_QEMU_ROOT STREQUAL "/")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${RP_QEMU_ROOT}/usr/lib/p7zip")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${RP_QEMU_ROOT}/usr/lib/p7zip")
endif()

# CTest runs every test program through qemu-user; the prefix falls back to / for
# the target's loader and libraries in the multiarch tree. Tests that start built
# programs themselves read the same command from RP_EMULATOR (tests/CMakeLists.txt).
set(CMAKE_CROSSCOMPILING_EMULATOR ${RP_CROSS_QEMU};-L;${RP_QEMU_ROOT})

# Cross build for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu), against
# the arm64 libraries of a multiarch install (libgtest-dev:arm64, libgmp-dev:arm64,
# libvterm-dev:arm64). The built programs and tests run under qemu-user: CTest starts every
# test binary through the emulator, and the tests start their child processes through it too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's libraries: the cross compiler's own sysroot, then the multiarch folders.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# qemu-user, which finds the target's loader and libraries where the multiarch packages put
# them (libc6:arm64 and libstdc++6:arm64, /lib/aarch64-linux-gnu), so it is given no -L: with
# -L /usr/aarch64-linux-gnu, Debian 12's qemu-user (7.2) leaves every forked child hanging
# inside the emulator before the child's first system call, and so every test that forks.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Cross build for aarch64 Linux with Debian's cross compilers. The target's
# libraries come from Debian's :arm64 archives unpacked into QNL_SYSROOT
# (scripts/build-aarch64 makes it); libc and libstdc++ are the cross
# compilers' own. Binaries run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT QNL_SYSROOT)
  set(QNL_SYSROOT $ENV{QNL_SYSROOT})
endif()
if(NOT QNL_SYSROOT)
  message(FATAL_ERROR "aarch64: set QNL_SYSROOT to the unpacked :arm64 archives")
endif()
set(QNL_SYSROOT ${QNL_SYSROOT} CACHE PATH "Unpacked :arm64 archives")
# The compiler checks' projects see it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QNL_SYSROOT)
set(QNL_CROSS_LIBC /usr/aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH ${QNL_SYSROOT} ${QNL_CROSS_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(qnl_flags "-isystem ${QNL_SYSROOT}/usr/include/aarch64-linux-gnu -isystem ${QNL_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${qnl_flags}")
set(CMAKE_CXX_FLAGS_INIT "${qnl_flags}")
set(qnl_link "-L${QNL_SYSROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${QNL_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${qnl_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qnl_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${qnl_link}")

# Tests and the tools they start run under the emulator: the cross
# compilers' loader and libc, the sysroot's shared libraries.
find_program(QNL_QEMU NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QNL_QEMU} -L ${QNL_CROSS_LIBC}
  -E LD_LIBRARY_PATH=${QNL_SYSROOT}/usr/lib/aarch64-linux-gnu)

# What the cross toolchain files share: CROSS_TRIPLET (the GNU triplet),
# CROSS_DEB_ARCH (the Debian architecture of the package) and CROSS_QEMU
# (the user-mode emulator that runs the tests) and CROSS_QEMU_CPU (the
# processor it emulates) are set before this is read.
#
# Debian's cross compilers look in the multiarch directories
# (/usr/lib/TRIPLET, /usr/include/TRIPLET) by themselves, so no sysroot is
# set; pkg-config and the package searches are kept to those directories so
# that nothing of the build machine's own architecture is picked up.
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_PREFIX_PATH /usr/lib/${CROSS_TRIPLET}/cmake)

# The emulator runs the test programs (ctest, test discovery) and, through
# the tests, the programs under test.  Its absence is no error: the build
# works without it, only the tests cannot run.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CROSS_QEMU_PROGRAM ${CROSS_QEMU})
  if(CROSS_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU_PROGRAM} -cpu ${CROSS_QEMU_CPU})
  endif()
endif()


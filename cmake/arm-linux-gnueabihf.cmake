# Cross build for 32-bit ARM with hardware floating point (Raspberry Pi OS
# armhf, Debian armhf) with Debian's cross compiler and the armhf libraries
# installed beside the host's (dpkg --add-architecture armhf).  The tests run
# under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_DEB_ARCH armhf)
set(CROSS_QEMU qemu-arm-static)
# The tests run on the oldest ARMv7 Pi core (Pi 2), as Debian armhf code
# needs no more than ARMv7.
set(CROSS_QEMU_CPU cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch-cross.cmake)
# GCC notes on 32-bit ARM that the passing of some arguments changed in
# GCC 7.1; everything here is built by the one compiler, so it concerns
# nothing and only hides real warnings in the build log.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

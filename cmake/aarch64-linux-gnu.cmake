# Cross build for 64-bit ARM (Raspberry Pi OS arm64, Debian arm64) with
# Debian's cross compiler and the arm64 libraries installed beside the host's
# (dpkg --add-architecture arm64).  The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_TRIPLET aarch64-linux-gnu)
set(CROSS_DEB_ARCH arm64)
set(CROSS_QEMU qemu-aarch64-static)
# The tests run on the oldest 64-bit Pi core (Pi 3, Zero 2 W).
set(CROSS_QEMU_CPU cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch-cross.cmake)

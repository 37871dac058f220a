# Cross toolchain: 64-bit Windows through the mingw-w64 x86-64 compilers: the test build
# for machines that cannot run 32-bit programs (Wine then runs 64-bit programs only).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Cross build for 64-bit Windows with MinGW-w64 (the -posix compilers, whose
# C++ library has std::thread), run under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/windows-tests.sh builds this way and runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEKUDFS_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VEKUDFS_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VEKUDFS_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VEKUDFS_MINGW_TRIPLET}-windres)
find_program(VEKUDFS_OBJDUMP NAMES ${VEKUDFS_MINGW_TRIPLET}-objdump)
find_program(VEKUDFS_CXXFILT NAMES ${VEKUDFS_MINGW_TRIPLET}-c++filt)

# Libraries, headers and packages come from the MinGW-w64 tree only; programs
# (the compilers, Python, Wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VEKUDFS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and CTest's discovery of their cases) run under wine64, which
# finds the compiler's run-time DLLs through the wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

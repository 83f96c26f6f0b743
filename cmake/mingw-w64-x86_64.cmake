# Cross build for Windows x86-64 with Debian's mingw-w64 (POSIX thread model):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_CROSS_TRIPLE x86_64-w64-mingw32)

# The -posix variants carry std::thread and std::mutex (through winpthreads);
# the default -win32 ones do not.
set(CMAKE_C_COMPILER ${ORVANE_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_CROSS_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

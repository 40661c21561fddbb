# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# package g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs are linked statically, so each .exe is one file that needs only
# the system's DLLs. Tests run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BP_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW tree only, never from the host's
# /usr; programs (code generators, scdoc, ...) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: no MinGW DLLs beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# add_test() and try_run() start Windows programs under Wine.
get_filename_component(BP_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${BP_SOURCE_ROOT}/scripts/wine-run.sh)

# Cross build for 32-bit Windows with Debian's mingw-w64 (the -posix
# compilers, whose C++ library has the threads GoogleTest needs).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# Doubles are computed in SSE2 registers (-msse2 -mfpmath=sse), so every
# result equals the x86-64 build's bit for bit; the x87 default keeps
# intermediates in 80 bits. -mstackrealign: engines built with other
# compilers only keep the stack 4-byte aligned. How the C++ runtime is linked
# (statically by default) is the project's option KTO_STATIC_RUNTIME
# (cmake/Compiler.cmake). Programs run through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KTO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KTO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KTO_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${KTO_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for the target's binaries")

set(CMAKE_FIND_ROOT_PATH /usr/${KTO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

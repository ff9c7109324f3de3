# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# The posix thread model is the one whose libstdc++ has std::thread and std::mutex.
#
# DOVIVI_WINDOWS_PREFIX names the folder of the libraries built for Windows by
# scripts/windows-deps; without it only what MinGW itself carries is found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# try_compile projects read this file again; they see the prefix only when it is passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOVIVI_WINDOWS_PREFIX)

# Headers and libraries come from the MinGW sysroot and the prefix only, never from the Linux
# system; programs (code generators, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
if(DOVIVI_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${DOVIVI_WINDOWS_PREFIX})
  # pkg-config answers for Windows libraries only: the prefix's .pc files and MinGW's zlib.
  set(ENV{PKG_CONFIG_LIBDIR} "${DOVIVI_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${MINGW_TRIPLE}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

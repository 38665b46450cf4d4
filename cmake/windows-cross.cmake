# Windows console build with Debian's MinGW-w64 cross compiler for
# WINDOWS_TARGET_TRIPLE: i686-w64-mingw32 (package g++-mingw-w64-i686) or
# x86_64-w64-mingw32 (g++-mingw-w64-x86-64). Wine runs what it builds, so
# the tests run the real executable.
if(NOT WINDOWS_TARGET_TRIPLE)
	message(FATAL_ERROR "Set WINDOWS_TARGET_TRIPLE, e.g. x86_64-w64-mingw32")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_TARGET_TRIPLE)

set(CMAKE_SYSTEM_NAME Windows)
# The machine as Windows users name it.
if(WINDOWS_TARGET_TRIPLE MATCHES "^x86_64-")
	set(CMAKE_SYSTEM_PROCESSOR x64)
elseif(WINDOWS_TARGET_TRIPLE MATCHES "^i[3-6]86-")
	set(CMAKE_SYSTEM_PROCESSOR x86)
else()
	message(FATAL_ERROR "No Windows machine known for ${WINDOWS_TARGET_TRIPLE}")
endif()

set(CMAKE_CXX_COMPILER ${WINDOWS_TARGET_TRIPLE}-g++)
# The version resource's compiler, of the same binutils.
set(CMAKE_RC_COMPILER ${WINDOWS_TARGET_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WINDOWS_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(WINE_PROGRAM wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})

# Linux cross build with Debian's cross compiler for LINUX_TARGET_TRIPLE,
# e.g. aarch64-linux-gnu (package g++-aarch64-linux-gnu). The tests run
# what it builds under qemu-user, given the target's library root so that
# a dynamic binary finds its loader; 32-bit x86 runs natively on x86-64.
if(NOT LINUX_TARGET_TRIPLE)
	message(FATAL_ERROR "Set LINUX_TARGET_TRIPLE, e.g. aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINUX_TARGET_TRIPLE)
string(REGEX MATCH "^[^-]+" machine ${LINUX_TARGET_TRIPLE})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${machine})
set(CMAKE_CXX_COMPILER ${LINUX_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(machine MATCHES "^i[3-6]86$" AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|i[3-6]86)$")
	return()
endif()
# qemu-user names a machine as the kernel does, not as the triple does.
if(machine MATCHES "^i[3-6]86$")
	set(machine i386)
elseif(machine MATCHES "^arm")
	set(machine arm)
endif()
find_program(QEMU_PROGRAM qemu-${machine} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} -L /usr/${LINUX_TARGET_TRIPLE})

# Linux cross build with Debian's cross compiler for LINUX_TARGET_TRIPLE,
# e.g. aarch64-linux-gnu (package g++-aarch64-linux-gnu). The tests run
# what it builds under qemu-user, given the target's library root so that
# a dynamic binary finds its loader; a machine the host can run natively
# (x86-64 and 32-bit x86 on x86-64) runs without it.
#
# LINUX_C_LIBRARY=musl builds against musl instead of the compiler's own
# glibc, from Debian's musl-dev for that machine (musl-dev:arm64, ...):
# musl's headers alone, its start-up files and libc.a.
if(NOT LINUX_TARGET_TRIPLE)
	message(FATAL_ERROR "Set LINUX_TARGET_TRIPLE, e.g. aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINUX_TARGET_TRIPLE LINUX_C_LIBRARY)
string(REGEX MATCH "^[^-]+" machine ${LINUX_TARGET_TRIPLE})

set(CMAKE_SYSTEM_NAME Linux)
# The machine as its users name it: 32-bit Arm with hard float is armhf.
if(LINUX_TARGET_TRIPLE MATCHES "^arm.*hf$")
	set(CMAKE_SYSTEM_PROCESSOR armhf)
else()
	set(CMAKE_SYSTEM_PROCESSOR ${machine})
endif()
set(CMAKE_CXX_COMPILER ${LINUX_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(qemu_options -L /usr/${LINUX_TARGET_TRIPLE})

if(LINUX_C_LIBRARY STREQUAL "musl")
	# Debian names musl's folders after the kernel's machine and musl's ABI.
	string(REPLACE "-gnu" "-musl" musl_triple ${LINUX_TARGET_TRIPLE})
	string(REGEX REPLACE "^i[3-6]86-" "i386-" musl_triple ${musl_triple})
	if(NOT EXISTS /usr/lib/${musl_triple}/libc.a)
		message(FATAL_ERROR "No musl for ${LINUX_TARGET_TRIPLE} in /usr/lib/${musl_triple}: "
			"install Debian's musl-dev for that machine")
	endif()
	# -mmusl names musl's loader; -B finds musl's start-up files and
	# libraries before glibc's, and lets the driver choose among them
	# (rcrt1.o for a static PIE). No C++ library header is included: they
	# are configured for glibc.
	set(CMAKE_CXX_FLAGS_INIT "-mmusl -nostdinc -isystem /usr/include/${musl_triple}")
	# The link takes libraries from musl's folder and GCC's alone (the
	# specs file), GCC's runtime statically: glibc's folder holds
	# libgcc_s.so.1.
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
		OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
	get_filename_component(gcc_folder ${libgcc} DIRECTORY)
	set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmusl -B/usr/lib/${musl_triple}/ -B${gcc_folder}/ \
-specs=${CMAKE_CURRENT_LIST_DIR}/musl-link.specs -static-libgcc")
	# A value set for these on the command line replaces the one above and
	# would mix glibc's libraries into the build: say so rather than that.
	foreach(flags CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
		string(FIND "$CACHE{${flags}}" "${${flags}_INIT}" at)
		if(DEFINED CACHE{${flags}} AND at EQUAL -1)
			message(FATAL_ERROR "${flags} must hold '${${flags}_INIT}' to build against musl: "
				"give flags of your own in CXXFLAGS and LDFLAGS, which add to it")
		endif()
	endforeach()
	# A static binary needs no library root; musl's loader, for a dynamic
	# one, lives in the host's /lib, where qemu-user looks too.
	set(qemu_options)
elseif(LINUX_C_LIBRARY AND NOT LINUX_C_LIBRARY STREQUAL "glibc")
	message(FATAL_ERROR "LINUX_C_LIBRARY is glibc (the default) or musl, not '${LINUX_C_LIBRARY}'")
endif()

if(machine STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR OR (machine MATCHES "^i[3-6]86$"
		AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|i[3-6]86)$"))
	return()
endif()
# qemu-user names a machine as the kernel does, not as the triple does.
if(machine MATCHES "^i[3-6]86$")
	set(machine i386)
elseif(machine MATCHES "^arm")
	set(machine arm)
endif()
find_program(QEMU_PROGRAM qemu-${machine} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} ${qemu_options})

# Linux cross build with Debian's cross compiler for LINUX_TARGET_TRIPLE,
# e.g. aarch64-linux-gnu (package g++-aarch64-linux-gnu). The tests run
# what it builds under qemu-user, given the target's library root so that
# a dynamic binary finds its loader; a machine the host runs natively
# (cmake/runs-natively.cmake says which) runs without it.
#
# What a rule cannot derive from the triple is stated beside it, in the
# machine's preset: LINUX_MACHINE, the machine as its users name it in
# archive names (default: the triple's processor); LINUX_QEMU_TARGET,
# qemu-user's name for it (default: LINUX_MACHINE); LINUX_QEMU_CPU, the
# processor qemu-user emulates (default: qemu's own, with every feature).
#
# LINUX_C_LIBRARY=musl builds against musl instead of the compiler's own
# glibc, from Debian's musl-dev for that machine (musl-dev:arm64, ...):
# musl's headers alone, its start-up files and libc.a.
if(NOT LINUX_TARGET_TRIPLE)
	message(FATAL_ERROR "Set LINUX_TARGET_TRIPLE, e.g. aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINUX_TARGET_TRIPLE LINUX_C_LIBRARY
	LINUX_MACHINE LINUX_QEMU_TARGET LINUX_QEMU_CPU)
string(REGEX MATCH "^[^-]+" machine ${LINUX_TARGET_TRIPLE})

set(CMAKE_SYSTEM_NAME Linux)
if(LINUX_MACHINE)
	set(CMAKE_SYSTEM_PROCESSOR ${LINUX_MACHINE})
else()
	set(CMAKE_SYSTEM_PROCESSOR ${machine})
endif()
# Debian's name for the machine (arm64, ppc64el), which its packages carry.
execute_process(COMMAND dpkg-architecture -t${LINUX_TARGET_TRIPLE} -qDEB_HOST_ARCH
	OUTPUT_VARIABLE DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
	RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status STREQUAL "0" OR NOT DEBIAN_ARCHITECTURE)
	message(FATAL_ERROR "No Debian architecture for ${LINUX_TARGET_TRIPLE} "
		"from dpkg-architecture (Debian: dpkg-dev): ${status} ${error}")
endif()
set(CMAKE_CXX_COMPILER ${LINUX_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(qemu_options -L /usr/${LINUX_TARGET_TRIPLE})

if(LINUX_C_LIBRARY STREQUAL "musl")
	# musl's folders are named as musl names the machine and its ABI
	# (mips64el-linux-musl): Debian's musl-dev for it says where they are.
	execute_process(COMMAND dpkg-query -L musl-dev:${DEBIAN_ARCHITECTURE}
		OUTPUT_VARIABLE musl_files ERROR_QUIET)
	string(REGEX MATCH "/usr/lib/([^/\n]+)/libc\\.a" musl_libc "${musl_files}")
	set(musl_triple ${CMAKE_MATCH_1})
	if(NOT musl_libc OR NOT EXISTS "${musl_libc}")
		message(FATAL_ERROR "No musl for ${LINUX_TARGET_TRIPLE}: "
			"install Debian's musl-dev:${DEBIAN_ARCHITECTURE}")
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

if(LINUX_QEMU_TARGET)
	set(qemu_target ${LINUX_QEMU_TARGET})
else()
	set(qemu_target ${CMAKE_SYSTEM_PROCESSOR})
endif()
if(LINUX_QEMU_CPU)
	# The oldest processor the build is for, so that an instruction it
	# lacks fails the tests instead of passing on qemu's newest.
	list(PREPEND qemu_options -cpu ${LINUX_QEMU_CPU})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/runs-natively.cmake)
sixteen_runs_natively(${machine} native)
if(native)
	return()
endif()
find_program(QEMU_PROGRAM qemu-${qemu_target} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_PROGRAM} ${qemu_options})

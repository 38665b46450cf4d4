# What this compiler and linker can give the sixteen target, found out by
# trying each flag. A flag goes in only where the toolchain takes it with
# no diagnostic at all, a warning included; a flag the user's own flags
# already speak of is left to them; every flag left out gets a configure
# message saying why. sixteen_harden_elf() hardens a Linux program,
# sixteen_harden_pe() a Windows one.
#
# The global property sixteen_elf_properties collects what the ELF binary
# must then show, one word each (pie relro now noexecstack relr static
# dynamic fortified), or not:WORD:REASON for one this toolchain cannot give.

include(CMakePushCheckState)
include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

string(TOUPPER "${CMAKE_BUILD_TYPE}" sixteen_config)
set(sixteen_user_flags "${CMAKE_CXX_FLAGS} ${sixteen_cppflags} ${CMAKE_CXX_FLAGS_${sixteen_config}}")
set(sixteen_user_link_flags "${sixteen_user_flags} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${sixteen_config}}")

# The probes' settings, from sixteen_probes_begin() to
# cmake_pop_check_state(), so that they reach no other check. A warning
# counts as a no: GNU ld only warns about a -z value it lacks. The
# target's -Wformat is in force, as -Werror=format-security needs it.
macro(sixteen_probes_begin)
	cmake_push_check_state()
	set(CMAKE_REQUIRED_QUIET ON)
	set(CMAKE_REQUIRED_FLAGS "-Werror -Wformat")
endmacro()

sixteen_probes_begin()
check_linker_flag(CXX -Wl,--fatal-warnings SIXTEEN_HAS_LD_FATAL_WARNINGS)
cmake_pop_check_state()
if(SIXTEEN_HAS_LD_FATAL_WARNINGS)
	set(sixteen_fatal_link_warnings -Wl,--fatal-warnings)
endif()

function(sixteen_elf_property)
	set_property(GLOBAL APPEND PROPERTY sixteen_elf_properties ${ARGV})
endfunction()

# sixteen_compile_option(FLAG [MENTION REGEX] [MACHINE REGEX]) and
# sixteen_link_option(FLAG [MENTION REGEX] [MACHINE REGEX] [PROPERTY WORD]
# [RUNS]): add FLAG where the toolchain takes it. MENTION finds the user's
# own say over it in their flags (default: FLAG itself); MACHINE matches
# the processors it is meant for; WORD is the ELF property FLAG gives;
# RUNS: its effect shows only when the program starts, so a program linked
# with it must also run here.
function(sixteen_compile_option flag)
	sixteen_option(compile ${flag} "${sixteen_user_flags}" ${ARGN})
endfunction()
function(sixteen_link_option flag)
	sixteen_option(link ${flag} "${sixteen_user_link_flags}" ${ARGN})
endfunction()
function(sixteen_option kind flag user_flags)
	cmake_parse_arguments(PARSE_ARGV 3 arg "RUNS" "MENTION;MACHINE;PROPERTY" "")
	if(NOT arg_MENTION)
		string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" arg_MENTION "${flag}")
	endif()
	set(why)
	if(user_flags MATCHES "${arg_MENTION}")
		set(why "left to your own flags")
	elseif(arg_MACHINE AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "${arg_MACHINE}")
		set(why "left out: not for this machine (${CMAKE_SYSTEM_PROCESSOR})")
	else()
		string(MAKE_C_IDENTIFIER "SIXTEEN_HAS${flag}" has)
		if(kind STREQUAL compile)
			check_compiler_flag(CXX ${flag} ${has})
		else()
			check_linker_flag(CXX "${sixteen_fatal_link_warnings};${flag}" ${has})
		endif()
		if(NOT ${has})
			set(why "left out: this toolchain does not take it")
		elseif(arg_RUNS)
			sixteen_runs(SIXTEEN_RUNS)
			sixteen_runs(${has}_RUNS ${flag})
			if(NOT SIXTEEN_RUNS)
				set(why "left out: nothing here runs this machine's programs to try it")
			elseif(NOT ${has}_RUNS)
				set(why "left out: a program linked with it does not run here")
			endif()
		endif()
	endif()
	if(why)
		message(STATUS "sixteen: ${flag} ${why}")
		if(arg_PROPERTY)
			sixteen_elf_property("not:${arg_PROPERTY}:${flag}: ${why}")
		endif()
		return()
	endif()
	if(kind STREQUAL compile)
		target_compile_options(sixteen PRIVATE ${flag})
	else()
		target_link_options(sixteen PRIVATE ${flag})
	endif()
	if(arg_PROPERTY)
		sixteen_elf_property(${arg_PROPERTY})
	endif()
endfunction()

# sixteen_link_probe(PROGRAM SOURCE OPTION...): links SOURCE, compiled
# position independent, with OPTIONs; sets PROGRAM to the path of what it
# linked, or to nothing where that failed or said anything.
function(sixteen_link_probe program source)
	set(path ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/sixteen-probe)
	file(REMOVE ${path})
	try_compile(built SOURCE_FROM_CONTENT probe.cpp "${source}"
		COMPILE_DEFINITIONS -Werror -fPIE
		LINK_OPTIONS ${sixteen_fatal_link_warnings} ${ARGN}
		COPY_FILE ${path})
	if(NOT built)
		set(path)
	endif()
	set(${program} ${path} PARENT_SCOPE)
endfunction()

# sixteen_runs(VAR [OPTION...]): whether a program linked as sixteen is,
# plus OPTIONs, starts here and prints its line, run as the tests run it
# (under the emulator when cross compiling).
function(sixteen_runs var)
	if(DEFINED ${var})
		return()
	endif()
	sixteen_link_probe(probe [[
#include <stdio.h>
int main() { return printf("%d\n", 16) == 3 ? 0 : 1; }
]] ${sixteen_linkage_options} ${ARGN})
	set(runs OFF)
	if(probe)
		execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${probe}
			RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_QUIET TIMEOUT 60)
		if(status STREQUAL "0" AND out STREQUAL "16\n")
			set(runs ON)
		endif()
	endif()
	set(${var} ${runs} CACHE INTERNAL "A program linked with '${ARGN}' runs here")
endfunction()

# The level of _FORTIFY_SOURCE: the user's or the compiler's own where
# either sets one, else 3. Whether printf itself comes out fortified is up
# to the compiler and the C library together, so a call is compiled and
# looked at.
function(sixteen_fortify)
	if(sixteen_user_flags MATCHES "_FORTIFY_SOURCE")
		message(STATUS "sixteen: _FORTIFY_SOURCE left to your own flags")
	else()
		set(CMAKE_REQUIRED_FLAGS "-Werror -O2")
		check_cxx_source_compiles([[
#ifndef _FORTIFY_SOURCE
#error no level
#endif
int main() { return 0; }]] SIXTEEN_COMPILER_FORTIFIES)
		if(SIXTEEN_COMPILER_FORTIFIES)
			message(STATUS "sixteen: the compiler's own _FORTIFY_SOURCE kept")
		else()
			set(level -D_FORTIFY_SOURCE=3)
			target_compile_definitions(sixteen PRIVATE
				$<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
		endif()
	endif()

	# Compiled with the build's own flags, its type's among them: a build
	# that does not optimize (type None, no -O) fortifies nothing.
	set(probed "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${sixteen_config}} ${level}")
	if(NOT DEFINED SIXTEEN_PRINTF_FORTIFIED OR NOT SIXTEEN_PRINTF_PROBED STREQUAL probed)
		set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
		set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
		set(probe ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/printf-probe.a)
		try_compile(built SOURCE_FROM_CONTENT printf.cpp [[
#include <stdio.h>
int main() { return printf("%d\n", 16); }
]]
			COMPILE_DEFINITIONS ${level}
			COPY_FILE ${probe})
		set(fortified OFF)
		if(built)
			file(STRINGS ${probe} calls REGEX "__printf_chk" LIMIT_COUNT 1)
			if(calls)
				set(fortified ON)
			endif()
		endif()
		set(SIXTEEN_PRINTF_FORTIFIED ${fortified} CACHE INTERNAL
			"printf compiles to its fortified form")
		set(SIXTEEN_PRINTF_PROBED "${probed}" CACHE INTERNAL "The flags printf's form was found with")
	endif()
	if(SIXTEEN_PRINTF_FORTIFIED)
		sixteen_elf_property(
			"$<IF:$<CONFIG:Debug>,not:fortified:a Debug build is not optimized,fortified>")
	else()
		message(STATUS "sixteen: no fortified printf: with this build's flags printf compiles to its plain form "
			"(a build that does not optimize, or a compiler and C library that give none)")
		sixteen_elf_property("not:fortified:printf compiles to its plain form with this build's flags")
	endif()
endfunction()

# Static PIE where SIXTEEN_STATIC_PIE asks for one (the presets do) and the
# C library has its start-up files, else a dynamic PIE. The options chosen
# go into sixteen_linkage_options, for the run probes, and sixteen_static
# says which it is.
function(sixteen_linkage)
	set(sixteen_static OFF PARENT_SCOPE)
	set_target_properties(sixteen PROPERTIES POSITION_INDEPENDENT_CODE ON)
	if(SIXTEEN_STATIC_PIE)
		# A driver may take -static-pie and still hand the linker a loader
		# (GCC 12 for Arm does): then the linker is asked for it directly.
		set(options -static-pie)
		sixteen_links_static_pie(SIXTEEN_STATIC_PIE_LINKS ${options})
		if(NOT SIXTEEN_STATIC_PIE_LINKS)
			list(APPEND options -Wl,-static,--no-dynamic-linker,-z,text)
			sixteen_links_static_pie(SIXTEEN_STATIC_PIE_LINKS_BY_LINKER ${options})
		endif()
		if(SIXTEEN_STATIC_PIE_LINKS OR SIXTEEN_STATIC_PIE_LINKS_BY_LINKER)
			# No dynamic loader and no file opened at start, ASLR kept.
			# The property compiles position-independent code; the link
			# is these options' alone, as a later -pie would undo them.
			target_link_options(sixteen PRIVATE ${options})
			# A dynamic configure of this tree before left check_pie_supported's
			# answer in the cache, with which CMake would add that -pie.
			unset(CMAKE_CXX_LINK_PIE_SUPPORTED CACHE)
			unset(CMAKE_CXX_LINK_NO_PIE_SUPPORTED CACHE)
			set(sixteen_linkage_options ${options} PARENT_SCOPE)
			set(sixteen_static ON PARENT_SCOPE)
			message(STATUS "sixteen: a static PIE")
			sixteen_elf_property(pie static)
			return()
		endif()
		message(STATUS "sixteen: a dynamic PIE: this C library cannot link a static one")
	else()
		message(STATUS "sixteen: a dynamic PIE, as SIXTEEN_STATIC_PIE is OFF")
	endif()
	sixteen_elf_property(dynamic)
	check_pie_supported(LANGUAGES CXX)
	if(CMAKE_CXX_LINK_PIE_SUPPORTED)
		set(sixteen_linkage_options -pie PARENT_SCOPE)
		sixteen_elf_property(pie)
	else()
		message(STATUS "sixteen: not position independent: this linker cannot make a PIE")
		sixteen_elf_property("not:pie:the linker cannot make a PIE")
	endif()
endfunction()

# sixteen_links_static_pie(VAR OPTION...): whether a program linked with
# OPTIONs, without a diagnostic, comes out with no loader to name.
function(sixteen_links_static_pie var)
	if(DEFINED ${var})
		return()
	endif()
	sixteen_link_probe(probe "int main() { return 0; }\n" ${ARGN})
	set(static OFF)
	if(probe)
		# A program that needs a loader names it in its .interp section.
		file(STRINGS ${probe} interp REGEX "^\\.interp$")
		if(NOT interp)
			set(static ON)
		endif()
	endif()
	set(${var} ${static} CACHE INTERNAL "A program linked with '${ARGN}' is a static PIE")
endfunction()

# The C++ library's own checks, for libstdc++'s headers, which g++ and
# Clang put in front of the C library's: a musl build sees musl's alone.
function(sixteen_cxx_library_checks)
	if(sixteen_user_flags MATCHES "_GLIBCXX_ASSERTIONS")
		message(STATUS "sixteen: _GLIBCXX_ASSERTIONS left to your own flags")
		return()
	endif()
	check_cxx_source_compiles([[
#include <stdlib.h>
#ifndef __GLIBCXX__
#error no libstdc++ header
#endif
int main() { return 0; }]] SIXTEEN_INCLUDES_LIBSTDCXX)
	if(SIXTEEN_INCLUDES_LIBSTDCXX)
		target_compile_definitions(sixteen PRIVATE _GLIBCXX_ASSERTIONS)
	else()
		message(STATUS "sixteen: _GLIBCXX_ASSERTIONS left out: the program's headers hold no part of libstdc++")
	endif()
endfunction()

function(sixteen_harden_elf)
	sixteen_probes_begin()
	sixteen_linkage()
	sixteen_fortify()

	sixteen_compile_option(-fstack-protector-strong MENTION "-f(no-)?stack-protector")
	sixteen_compile_option(-fstack-clash-protection MENTION "-f(no-)?stack-clash-protection")
	sixteen_compile_option(-fcf-protection=full MENTION "-f(no-)?cf-protection"
		MACHINE "^(x86_64|amd64|AMD64|i[3-6]86|x86)$")
	sixteen_compile_option(-mbranch-protection=standard MENTION "-mbranch-protection"
		MACHINE "^(aarch64|arm64|ARM64)$")
	sixteen_compile_option(-ftrivial-auto-var-init=zero MENTION "-ftrivial-auto-var-init")
	sixteen_compile_option(-fstrict-flex-arrays=3 MENTION "-fstrict-flex-arrays")
	sixteen_compile_option(-Werror=format-security MENTION "format-security")
	sixteen_cxx_library_checks()

	sixteen_link_option(-Wl,-z,relro MENTION "-z,?(no)?relro" PROPERTY relro)
	sixteen_link_option(-Wl,-z,now MENTION "-z,?(now|lazy)" PROPERTY now)
	sixteen_link_option(-Wl,-z,noexecstack MENTION "-z,?(no)?execstack" PROPERTY noexecstack)
	sixteen_link_option(-Wl,--as-needed MENTION "-(no-)?as-needed")
	sixteen_link_option(-Wl,--no-copy-dt-needed-entries MENTION "copy-dt-needed-entries")
	# Unused sections dropped: less code, and fewer relocations to apply
	# at start.
	sixteen_link_option(-Wl,--gc-sections MENTION "gc-sections")
	# Packed relocations: the start-up applies them all, and one that
	# cannot read them crashes before main, so this one must run. Only in
	# a static program, whose own start-up reads them: a dynamic one
	# would need its C library's loader to (glibc 2.36's
	# GLIBC_ABI_DT_RELR), a newer one than its symbols ask for, which
	# packagers' dependency tools (dpkg-shlibdeps) do not see.
	if(sixteen_static)
		sixteen_link_option(-Wl,-z,pack-relative-relocs
			MENTION "pack-relative-relocs" PROPERTY relr RUNS)
	elseif(sixteen_user_link_flags MATCHES "pack-relative-relocs")
		message(STATUS "sixteen: -Wl,-z,pack-relative-relocs left to your own flags")
		sixteen_elf_property("not:relr:left to your own flags")
	else()
		set(why "left out: a dynamic program linked with it needs glibc 2.36 (GLIBC_ABI_DT_RELR), which its symbols do not show to packagers' tools (LDFLAGS may add it)")
		message(STATUS "sixteen: -Wl,-z,pack-relative-relocs ${why}")
		sixteen_elf_property("not:relr:-Wl,-z,pack-relative-relocs ${why}")
	endif()
	cmake_pop_check_state()
endfunction()

# Import only what every Windows has (KERNEL32, msvcrt): the GCC runtime
# goes into the executable. The header marks what Microsoft's linker
# marks for a console program, high-entropy ASLR on x64 among it, and no
# link timestamp, so the same commit always gives the same bytes. NO_SEH
# on x86 only: nothing in the image registers a structured exception
# handler there, while x64's handlers are tables that the GCC runtime's
# unwinder uses.
function(sixteen_harden_pe)
	sixteen_probes_begin()
	target_link_options(sixteen PRIVATE -static)
	sixteen_link_option(-Wl,--dynamicbase)
	sixteen_link_option(-Wl,--nxcompat)
	sixteen_link_option(-Wl,--tsaware)
	if(CMAKE_SIZEOF_VOID_P EQUAL 8)
		sixteen_link_option(-Wl,--high-entropy-va)
	else()
		sixteen_link_option(-Wl,--no-seh)
	endif()
	sixteen_link_option(-Wl,--no-insert-timestamp)
	# Section names within the header's eight characters (x86's .eh_frame
	# is longer), so that a stripped build ends with its last section, not
	# with a COFF string table: Authenticode pads the file to eight bytes,
	# and removing a signature then gives back the unsigned file. Debug
	# sections keep their long names, which debuggers look for.
	if(NOT sixteen_config MATCHES "DEB")
		sixteen_link_option(-Wl,--disable-long-section-names)
	endif()
	cmake_pop_check_state()
endfunction()

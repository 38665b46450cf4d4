# What this compiler and linker can give the sixteen target, found out by
# trying each flag. A flag goes in only where the toolchain takes it with
# no diagnostic at all, a warning included; a flag the user's own flags
# already speak of is left to them; every flag left out gets a configure
# message saying why.
#
# The global property sixteen_elf_properties collects what the ELF binary
# must then show, one word each (pie relro now noexecstack relr static
# dynamic fortified), or not:WORD:REASON for one this toolchain cannot give.

include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

string(TOUPPER "${CMAKE_BUILD_TYPE}" sixteen_config)
set(sixteen_user_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${sixteen_config}}")
set(sixteen_user_link_flags "${sixteen_user_flags} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${sixteen_config}}")

# A warning counts as a no: GNU ld only warns about a -z value it lacks.
# The target's -Wformat is in force, as -Werror=format-security needs it.
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_FLAGS "-Werror -Wformat")
check_linker_flag(CXX -Wl,--fatal-warnings SIXTEEN_HAS_LD_FATAL_WARNINGS)
if(SIXTEEN_HAS_LD_FATAL_WARNINGS)
	set(sixteen_fatal_link_warnings -Wl,--fatal-warnings)
endif()

function(sixteen_elf_property)
	set_property(GLOBAL APPEND PROPERTY sixteen_elf_properties ${ARGV})
endfunction()

# sixteen_compile_option(FLAG [MENTION REGEX]) and
# sixteen_link_option(FLAG [MENTION REGEX] [PROPERTY WORD]): add FLAG where
# the toolchain takes it. REGEX finds the user's own say over it in their
# flags (default: FLAG itself); WORD is the ELF property FLAG gives.
function(sixteen_compile_option flag)
	sixteen_option(compile ${flag} "${sixteen_user_flags}" ${ARGN})
endfunction()
function(sixteen_link_option flag)
	sixteen_option(link ${flag} "${sixteen_user_link_flags}" ${ARGN})
endfunction()
function(sixteen_option kind flag user_flags)
	cmake_parse_arguments(PARSE_ARGV 3 arg "" "MENTION;PROPERTY" "")
	if(NOT arg_MENTION)
		string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" arg_MENTION "${flag}")
	endif()
	if(user_flags MATCHES "${arg_MENTION}")
		message(STATUS "sixteen: ${flag} left to your own flags")
		if(arg_PROPERTY)
			sixteen_elf_property("not:${arg_PROPERTY}:left to your own flags")
		endif()
		return()
	endif()
	string(MAKE_C_IDENTIFIER "SIXTEEN_HAS${flag}" has)
	if(kind STREQUAL compile)
		check_compiler_flag(CXX ${flag} ${has})
	else()
		check_linker_flag(CXX "${sixteen_fatal_link_warnings};${flag}" ${has})
	endif()
	if(${has})
		if(kind STREQUAL compile)
			target_compile_options(sixteen PRIVATE ${flag})
		else()
			target_link_options(sixteen PRIVATE ${flag})
		endif()
		if(arg_PROPERTY)
			sixteen_elf_property(${arg_PROPERTY})
		endif()
	else()
		message(STATUS "sixteen: ${flag} left out: this toolchain does not take it")
		if(arg_PROPERTY)
			sixteen_elf_property("not:${arg_PROPERTY}:the toolchain does not take ${flag}")
		endif()
	endif()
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

	if(NOT DEFINED SIXTEEN_PRINTF_FORTIFIED)
		set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
		set(probe ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/printf-probe.a)
		try_compile(built SOURCE_FROM_CONTENT printf.cpp [[
#include <cstdio>
int main() { return std::printf("%d\n", 16); }
]]
			COMPILE_DEFINITIONS -O2 ${level}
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
	endif()
	if(SIXTEEN_PRINTF_FORTIFIED)
		sixteen_elf_property(
			"$<IF:$<CONFIG:Debug>,not:fortified:a Debug build is not optimized,fortified>")
	else()
		message(STATUS "sixteen: no fortified printf: this compiler and C library do not give one")
		sixteen_elf_property("not:fortified:this compiler and C library give no fortified printf")
	endif()
endfunction()

# Static PIE where the C library has its start-up files, else a dynamic PIE.
function(sixteen_linkage)
	option(SIXTEEN_STATIC_PIE
		"Link as a static PIE where the C library allows it (OFF: link it dynamically)" ON)
	set_target_properties(sixteen PROPERTIES POSITION_INDEPENDENT_CODE ON)
	if(SIXTEEN_STATIC_PIE)
		set(CMAKE_REQUIRED_FLAGS "-Werror -fPIE")
		check_linker_flag(CXX "${sixteen_fatal_link_warnings};-static-pie"
			SIXTEEN_HAS_STATIC_PIE)
		if(SIXTEEN_HAS_STATIC_PIE)
			# No dynamic loader and no file opened at start, ASLR kept.
			# The property compiles position-independent code; the link
			# is this flag's alone, as a later -pie would undo it.
			target_link_options(sixteen PRIVATE -static-pie)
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
		sixteen_elf_property(pie)
	else()
		message(STATUS "sixteen: not position independent: this linker cannot make a PIE")
		sixteen_elf_property("not:pie:the linker cannot make a PIE")
	endif()
endfunction()

function(sixteen_harden_elf)
	sixteen_linkage()
	sixteen_fortify()

	sixteen_compile_option(-fstack-protector-strong MENTION "-f(no-)?stack-protector")
	sixteen_compile_option(-fstack-clash-protection MENTION "-f(no-)?stack-clash-protection")
	sixteen_compile_option(-fcf-protection=full MENTION "-f(no-)?cf-protection")
	sixteen_compile_option(-mbranch-protection=standard MENTION "-mbranch-protection")
	sixteen_compile_option(-ftrivial-auto-var-init=zero MENTION "-ftrivial-auto-var-init")
	sixteen_compile_option(-fstrict-flex-arrays=3 MENTION "-fstrict-flex-arrays")
	sixteen_compile_option(-Werror=format-security MENTION "format-security")
	target_compile_definitions(sixteen PRIVATE _GLIBCXX_ASSERTIONS)

	sixteen_link_option(-Wl,-z,relro MENTION "-z,?(no)?relro" PROPERTY relro)
	sixteen_link_option(-Wl,-z,now MENTION "-z,?(now|lazy)" PROPERTY now)
	sixteen_link_option(-Wl,-z,noexecstack MENTION "-z,?(no)?execstack" PROPERTY noexecstack)
	sixteen_link_option(-Wl,-z,nodlopen)
	sixteen_link_option(-Wl,--as-needed MENTION "-(no-)?as-needed")
	sixteen_link_option(-Wl,--no-copy-dt-needed-entries MENTION "copy-dt-needed-entries")
	# Fewer, packed relocations: the start-up applies them all.
	sixteen_link_option(-Wl,--gc-sections MENTION "gc-sections")
	sixteen_link_option(-Wl,-z,pack-relative-relocs
		MENTION "pack-relative-relocs" PROPERTY relr)
endfunction()

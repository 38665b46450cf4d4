# What built this binary, written to BUILDINFO in the build folder for the
# release's record: the Debian release, and the Debian packages, with their
# versions, of the compiler, the linker and the C library this build used,
# found by the files themselves, so that a rebuild can match them; the
# licence expression that covers the program, and for each package whose
# code the link put in (the notices' parts) a line
#   linked: NOTICE PACKAGE VERSION ARCHITECTURE SOURCE SOURCE_VERSION LICENCE...
# The release adds the versions of the tools that packed it and the
# files it made (scripts/buildinfo.py).
#
# SIXTEEN_RELEASE_DEBIAN, a fact of the target stated in its preset: the
# Debian release that builds its release program (scripts/release.sh).
set(SIXTEEN_RELEASE_DEBIAN "" CACHE STRING
	"The Debian release (12, 13) that builds this target's release program")
# SIXTEEN_BUILDS_ON_DEBIAN, beside it: every Debian release that must
# build and test the target (scripts/install-deps.sh fails on one of them
# that lacks a package, and names the target on another).
set(SIXTEEN_BUILDS_ON_DEBIAN "" CACHE STRING
	"The Debian releases (a list: 12;13) on which this target must build")
if(SIXTEEN_RELEASE_DEBIAN AND SIXTEEN_BUILDS_ON_DEBIAN
		AND NOT SIXTEEN_RELEASE_DEBIAN IN_LIST SIXTEEN_BUILDS_ON_DEBIAN)
	message(FATAL_ERROR "SIXTEEN_RELEASE_DEBIAN ${SIXTEEN_RELEASE_DEBIAN} is not one of the "
		"releases this target builds on, SIXTEEN_BUILDS_ON_DEBIAN ${SIXTEEN_BUILDS_ON_DEBIAN}")
endif()

function(sixteen_owner var file) # the package, with its version, that holds FILE
	set(owner "unknown (${file})")
	if(file AND EXISTS "${file}")
		file(REAL_PATH "${file}" path)
		execute_process(COMMAND dpkg-query -S "${path}"
			OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
		string(REGEX MATCH "^[^:,]+(:[a-z0-9]+)?" package "${found}")
		if(status STREQUAL "0" AND package)
			execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
				OUTPUT_VARIABLE version ERROR_QUIET)
			set(owner "${package} ${version}")
		endif()
	endif()
	set(${var} "${owner}" PARENT_SCOPE)
endfunction()

function(sixteen_build_info)
	set(debian unknown)
	if(EXISTS /etc/debian_version)
		file(STRINGS /etc/debian_version debian LIMIT_COUNT 1)
	endif()
	# The C library the link takes: musl's libc.a, MinGW-w64's C runtime
	# import library, or glibc's libc.so.
	if(LINUX_C_LIBRARY STREQUAL "musl")
		set(libc "${musl_libc}") # the toolchain file found it
	else()
		if(MINGW)
			set(name libmsvcrt.a)
		else()
			set(name libc.so)
		endif()
		execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
			OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	endif()
	sixteen_owner(compiler "${CMAKE_CXX_COMPILER}")
	sixteen_owner(linker "${CMAKE_LINKER}")
	sixteen_owner(library "${libc}")
	# What the link put in that owes a notice, and the licences that then
	# cover the program, as the rpm's License tag states them
	# (scripts/notices.py).
	file(WRITE ${PROJECT_BINARY_DIR}/BUILDINFO "\
debian: ${debian}
compiler: ${compiler}
binutils: ${linker}
c library: ${library}
licence: ${SIXTEEN_LICENCE_EXPRESSION}
${SIXTEEN_LINKED_PACKAGES}")
	if(SIXTEEN_RELEASE_DEBIAN AND NOT debian MATCHES "^${SIXTEEN_RELEASE_DEBIAN}([.]|$)")
		message(STATUS "sixteen: the release builds this target on Debian "
			"${SIXTEEN_RELEASE_DEBIAN}; this is Debian ${debian}")
	endif()
endfunction()
sixteen_build_info()

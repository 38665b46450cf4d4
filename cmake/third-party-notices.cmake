# The notices that a copy of the program owes for the code the toolchain
# links into it (the C library, MinGW-w64's start-up): a probe links the
# program's source as the build links it, with a map, and
# scripts/notices.py makes from that map, in one pass, THIRD-PARTY-NOTICES
# and what the packages and BUILDINFO say of the code linked in
# (CMakeFiles/notices.cmake, read here). The build's own link writes a map
# too, from which the linked-code test checks the real program against
# the install.
#
# Sets SIXTEEN_NOTICES_FILE to the file generated, or to nothing where the
# program holds no code that owes a notice (a dynamic glibc build), and
# the SIXTEEN_LICENCE*, SIXTEEN_LINKED_* and SIXTEEN_BUILT_USING facts
# that scripts/notices.py describes. SIXTEEN_REQUIRE_NOTICES=ON (a
# release) stops where a notice cannot be made; otherwise configure says
# which notice the install will lack.

option(SIXTEEN_REQUIRE_NOTICES "Stop where a notice owed for linked-in code cannot be found" OFF)
set(notices_py ${PROJECT_SOURCE_DIR}/scripts/notices.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${notices_py} ${PROJECT_SOURCE_DIR}/scripts/linked-code-notices.table)
# The program's own licence, as LICENSE's first line names it ("MIT
# License"), in Debian's and SPDX's names alike; what the packages say
# where nothing linked in owes more.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SIXTEEN_LICENCE LIMIT_COUNT 1)
string(REGEX REPLACE " License$" "" SIXTEEN_LICENCE "${SIXTEEN_LICENCE}")
set(SIXTEEN_NOTICES_FILE)
set(SIXTEEN_LICENCES ${SIXTEEN_LICENCE})
set(SIXTEEN_SPDX_LICENCES ${SIXTEEN_LICENCE})
set(SIXTEEN_LICENCE_EXPRESSION ${SIXTEEN_LICENCE})
set(SIXTEEN_LINKED_IN)
set(SIXTEEN_LINKED_HOLDERS)
set(SIXTEEN_LINKED_LICENCE_TEXTS)
set(SIXTEEN_BUILT_USING)
set(SIXTEEN_LINKED_PACKAGES)

# Debian's Python first, whichever python3 comes first on PATH: its
# modules (python3-debian, python3-pefile) are what the notices and the
# Python tests import.
function(sixteen_imports_debian result python)
	execute_process(COMMAND ${python} -c "import debian.copyright"
		RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
	if(NOT status EQUAL 0)
		set(${result} FALSE PARENT_SCOPE)
	endif()
endfunction()
find_program(DEBIAN_PYTHON3 NAMES python3 HINTS /usr/bin VALIDATOR sixteen_imports_debian
	DOC "A Python 3 that imports python3-debian's modules")

function(sixteen_notices_lacking what)
	if(SIXTEEN_REQUIRE_NOTICES)
		message(FATAL_ERROR "sixteen: no notice for ${what}")
	endif()
	message(STATUS "sixteen: the install will lack the notice for ${what}")
endfunction()

# The build's own map: the user's where their flags ask for one.
set(SIXTEEN_LINK_MAP)
if(sixteen_user_link_flags MATCHES "-Map[=,]([^ ,;]+)")
	set(SIXTEEN_LINK_MAP ${CMAKE_MATCH_1})
	cmake_path(ABSOLUTE_PATH SIXTEEN_LINK_MAP BASE_DIRECTORY ${PROJECT_BINARY_DIR})
	message(STATUS "sixteen: the link map left to your own flags: ${SIXTEEN_LINK_MAP}")
else()
	cmake_push_check_state()
	set(CMAKE_REQUIRED_QUIET ON)
	check_linker_flag(CXX -Wl,-Map=${PROJECT_BINARY_DIR}/CMakeFiles/map-probe.map SIXTEEN_HAS_LINK_MAP)
	cmake_pop_check_state()
	if(SIXTEEN_HAS_LINK_MAP)
		set(SIXTEEN_LINK_MAP ${PROJECT_BINARY_DIR}/sixteen.map)
		target_link_options(sixteen PRIVATE -Wl,-Map=${SIXTEEN_LINK_MAP})
	else()
		message(STATUS "sixteen: -Wl,-Map left out: this linker does not take it")
	endif()
endif()

function(sixteen_notices)
	if(NOT SIXTEEN_LINK_MAP)
		sixteen_notices_lacking("the code linked in: without a link map nothing tells what it is")
		return()
	endif()
	# The probe: the program's source, linked with the program's options.
	get_target_property(link_options sixteen LINK_OPTIONS)
	list(FILTER link_options EXCLUDE REGEX "-Map")
	get_target_property(definitions sixteen COMPILE_DEFINITIONS)
	list(FILTER definitions EXCLUDE REGEX "[$]<")
	list(TRANSFORM definitions PREPEND -D)
	if(NOT WIN32)
		list(APPEND definitions -fPIE)
	endif()
	set(map ${PROJECT_BINARY_DIR}/CMakeFiles/notices-probe.map)
	file(REMOVE ${map})
	try_compile(linked SOURCES ${PROJECT_SOURCE_DIR}/src/main.cpp
		COMPILE_DEFINITIONS ${definitions}
		LINK_OPTIONS ${link_options} -Wl,-Map=${map}
		CXX_STANDARD 17 CXX_EXTENSIONS OFF
		OUTPUT_VARIABLE out)
	if(NOT linked OR NOT EXISTS ${map})
		sixteen_notices_lacking("the code linked in: a probe of the program's link failed")
		return()
	endif()
	set(imports FALSE)
	if(DEBIAN_PYTHON3)
		set(imports TRUE)
		sixteen_imports_debian(imports ${DEBIAN_PYTHON3}) # also one given by hand
	endif()
	if(NOT imports)
		sixteen_notices_lacking("the code linked in: scripts/notices.py needs a python3 \
that imports python3-debian (Debian: python3-debian), and there is none here")
		return()
	endif()
	set(facts ${PROJECT_BINARY_DIR}/CMakeFiles/notices.cmake)
	execute_process(COMMAND ${DEBIAN_PYTHON3} -B ${notices_py} ${map} ${PROJECT_BINARY_DIR}
			${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES ${facts} --licence ${SIXTEEN_LICENCE}
			--program bin/sixteen${CMAKE_EXECUTABLE_SUFFIX}
			--source-archive sixteen-${PROJECT_VERSION}.tar.gz
		OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
	include(${facts})
	foreach(file IN LISTS SIXTEEN_NOTICES_UNKNOWN)
		message(STATUS "sixteen: ${file} is linked in, "
			"and no notice known covers it: the linked-code test fails on it")
	endforeach()
	foreach(what IN LISTS SIXTEEN_NOTICES_LACKING)
		sixteen_notices_lacking("${what}")
	endforeach()
	# A static program always holds C library code: where nothing is owed
	# for it, the table or the map was misread.
	if(SIXTEEN_NOTICES_PARTS EQUAL 0 AND SIXTEEN_REQUIRE_NOTICES)
		message(FATAL_ERROR "sixteen: the link put in no code that owes a notice, "
			"which no static program can be: see scripts/linked-code-notices.table")
	endif()
	foreach(name IN ITEMS NOTICES_FILE LICENCES SPDX_LICENCES LICENCE_EXPRESSION LINKED_IN
			LINKED_HOLDERS LINKED_LICENCE_TEXTS BUILT_USING LINKED_PACKAGES)
		set(SIXTEEN_${name} "${SIXTEEN_${name}}" PARENT_SCOPE)
	endforeach()
endfunction()
sixteen_notices()

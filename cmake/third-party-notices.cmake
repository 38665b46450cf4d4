# The notices that a copy of the program owes for the code the toolchain
# links into it (the C library, MinGW-w64's start-up): a probe links the
# program's source as the build links it, with a map, and
# tests/linked-code.sh names from that map each file that owes a notice;
# each notice is its package's copyright file, verbatim. The build's own
# link writes a map too, from which the linked-code test checks the real
# program against the install.
#
# Sets SIXTEEN_NOTICES_FILE to the file generated, or to nothing where the
# program holds no code that owes a notice (a dynamic glibc build).
# SIXTEEN_REQUIRE_NOTICES=ON (a release) stops where a notice's file is
# missing; otherwise configure says which notice the install will lack.

option(SIXTEEN_REQUIRE_NOTICES "Stop where a notice owed for linked-in code cannot be found" OFF)
set(SIXTEEN_NOTICES_FILE)
set(linked_code_sh ${PROJECT_SOURCE_DIR}/tests/linked-code.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${linked_code_sh} ${PROJECT_SOURCE_DIR}/tests/linked-code.table)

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
	execute_process(COMMAND sh ${linked_code_sh} notices ${map} ${PROJECT_BINARY_DIR}
		OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)

	# NOTICE PACKAGE FILE SOURCE... lines: one part per package, in the
	# order found, with the sources of its files.
	string(REPLACE "\n" ";" found "${found}")
	set(parts)
	set(notices)
	foreach(line IN LISTS found)
		if(NOT line MATCHES "^([^ ]+) ([^ ]+) ([^ ]+)( (.*))?$")
			continue()
		endif()
		set(notice ${CMAKE_MATCH_1})
		set(package ${CMAKE_MATCH_2})
		string(REPLACE " " ";" sources "${CMAKE_MATCH_5}")
		if(notice STREQUAL "?")
			message(STATUS "sixteen: ${CMAKE_MATCH_3} (${package}) is linked in, "
				"and no notice known covers it: the linked-code test fails on it")
			continue()
		endif()
		set(part "${notice} ${package}")
		string(MAKE_C_IDENTIFIER "${part}" key)
		if(NOT part IN_LIST parts)
			list(APPEND parts "${part}")
			set(sources_${key})
		endif()
		list(APPEND sources_${key} ${sources})
		list(REMOVE_DUPLICATES sources_${key})
		list(APPEND notices ${notice})
	endforeach()

	# Each part: the paragraphs of its package's copyright file that cover
	# the sources linked in, with their licences' texts (the whole file where
	# it is not machine-readable), for THIRD-PARTY-NOTICES; and its holders,
	# licences and texts, for the .deb's copyright file.
	foreach(part IN LISTS parts)
		string(REGEX REPLACE " .*" "" notice "${part}")
		string(REGEX REPLACE ".* " "" package "${part}")
		string(MAKE_C_IDENTIFIER "${part}" key)
		# A multiarch package (musl-dev:armhf) keeps its files under its name.
		string(REGEX REPLACE ":.*" "" name ${package})
		set(copyright /usr/share/doc/${name}/copyright)
		if(NOT EXISTS ${copyright})
			sixteen_notices_lacking("${notice}: ${copyright} is missing; install ${name}, which provides it")
			continue()
		endif()
		set(heading "${notice} (Debian ${name})")
		execute_process(COMMAND dpkg-query -W "-f=\${Version}\\n\${source:Package} (= \${source:Version})" ${package}
			OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
		if(status EQUAL 0 AND version MATCHES "^([^\n]+)\n(.+)$")
			set(version ${CMAKE_MATCH_1})
			set_property(GLOBAL APPEND PROPERTY sixteen_static_built_using "${CMAKE_MATCH_2}")
			# The project's version: no epoch, no Debian revision.
			string(REGEX REPLACE "^[0-9]+:|-[^-]*$" "" upstream "${version}")
			set(heading "${notice} ${upstream} (Debian ${name} ${version})")
		endif()
		set(body ${PROJECT_BINARY_DIR}/CMakeFiles/notice-${key}.txt)
		set(fields ${PROJECT_BINARY_DIR}/CMakeFiles/notice-${key}.fields)
		set(status 3)
		if(sources_${key})
			execute_process(COMMAND sh ${linked_code_sh} stanzas text ${copyright} ${sources_${key}}
				OUTPUT_FILE ${body} RESULT_VARIABLE status ERROR_VARIABLE why)
		endif()
		if(status EQUAL 0)
			execute_process(COMMAND sh ${linked_code_sh} stanzas fields ${copyright} ${sources_${key}}
				OUTPUT_FILE ${fields} COMMAND_ERROR_IS_FATAL ANY)
		elseif(status EQUAL 3 AND notice STREQUAL "glibc")
			# Not machine-readable: the whole file; for the .deb its
			# copyright lines, and the licence that covers the library.
			file(COPY_FILE ${copyright} ${body})
			file(STRINGS ${copyright} holders REGEX "Copyright \\(C\\) ")
			list(TRANSFORM holders REPLACE ".*Copyright \\(C\\) +" "copyright ")
			list(REMOVE_DUPLICATES holders)
			list(JOIN holders "\n" holders)
			file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
			string(REGEX REPLACE "\n+$" "" lgpl "${lgpl}")
			string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" lgpl "${lgpl}")
			string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" lgpl "${lgpl}")
			string(REPLACE "\n" "\n " lgpl "${lgpl}")
			file(WRITE ${fields} "${holders}\nlicense LGPL-2.1+\n--\nLicense: LGPL-2.1+\n ${lgpl}\n")
		else()
			string(STRIP "${why}" why)
			sixteen_notices_lacking("${notice}: ${copyright}: ${why}")
			continue()
		endif()
		set_property(GLOBAL APPEND PROPERTY sixteen_notice_parts "${notice}|${heading}|${body}|${fields}")
		# For BUILDINFO: the package linked in, and the licences of its part.
		set_property(GLOBAL APPEND PROPERTY sixteen_linked_packages "${notice}|${package}|${fields}")
	endforeach()
	get_property(records GLOBAL PROPERTY sixteen_notice_parts)
	if(NOT records)
		# A static program always holds C library code: where nothing is
		# owed for it, the table or the map was misread.
		if(SIXTEEN_REQUIRE_NOTICES)
			message(FATAL_ERROR "sixteen: the link put in no code that owes a notice, "
				"which no static program can be: see tests/linked-code.table")
		endif()
		return()
	endif()

	set(intro "bin/sixteen${CMAKE_EXECUTABLE_SUFFIX} holds code from the projects below, which the\n"
		"toolchain linked into it. Each part is what that project's copyright\n"
		"file, as its Debian package gives it, says of that code, with the\n"
		"full text of each licence it names.\n")
	# glibc's licence asks more of a static program: its text, and a way
	# to relink the program with another glibc.
	if(glibc IN_LIST notices)
		list(APPEND intro "\n"
			"glibc is under the GNU Lesser General Public License 2.1, whose text is\n"
			"a part below. To relink the program with a glibc of your own: its\n"
			"source is public, sixteen-${PROJECT_VERSION}.tar.gz, published with each release,\n"
			"and the commands in its README.md build and link it against the glibc\n"
			"that the compiler finds.\n")
	endif()
	# A licence a part names by a file of this system is carried in full:
	# a reader on another system has no such file.
	set(named)
	foreach(record IN LISTS records)
		string(REPLACE "|" ";" record "${record}")
		list(GET record 2 file)
		file(READ ${file} body)
		string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]" found "${body}")
		list(APPEND named ${found})
	endforeach()
	list(REMOVE_DUPLICATES named)
	foreach(path IN LISTS named)
		cmake_path(GET path FILENAME licence)
		if(EXISTS ${path})
			set_property(GLOBAL APPEND PROPERTY sixteen_notice_parts
				"${licence}|${licence}: the text of the licence that a part above names|${path}|")
		else()
			sixteen_notices_lacking("the licence ${licence}: ${path} is missing; install base-files, which provides it")
		endif()
	endforeach()

	set(bar "========================================================================")
	set(text)
	get_property(records GLOBAL PROPERTY sixteen_notice_parts)
	foreach(record IN LISTS records)
		string(REPLACE "|" ";" record "${record}")
		list(GET record 1 heading)
		list(GET record 2 file)
		file(READ ${file} body)
		string(APPEND text "\n${bar}\n${heading}\n${bar}\n\n${body}")
	endforeach()
	string(CONCAT intro ${intro})
	file(WRITE ${PROJECT_BINARY_DIR}/CMakeFiles/THIRD-PARTY-NOTICES "${intro}${text}")
	file(COPY_FILE ${PROJECT_BINARY_DIR}/CMakeFiles/THIRD-PARTY-NOTICES
		${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES ONLY_IF_DIFFERENT)
	set(SIXTEEN_NOTICES_FILE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES PARENT_SCOPE)
endfunction()
sixteen_notices()

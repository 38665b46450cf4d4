# The Windows program's version resource, which Explorer shows and
# Windows Installer compares when it replaces the program: the version,
# name and description of project(), and the holder and copyright line
# of LICENSE. The resource holds no icon: the installer carries that.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE sixteen_copyright REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
if(NOT sixteen_copyright)
	message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' to take the publisher from")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^Copyright \\(c\\) ([0-9, -]+ )?" "" sixteen_publisher "${sixteen_copyright}")

# Four numbers, as the fixed part of the resource holds them: those of
# project(), a missing one 0. Each holds at most 65535.
set(sixteen_version_numbers)
foreach(part MAJOR MINOR PATCH TWEAK)
	set(number "${PROJECT_VERSION_${part}}")
	if(number STREQUAL "")
		set(number 0)
	elseif(number GREATER 65535)
		message(FATAL_ERROR "sixteen: version ${PROJECT_VERSION}: the Windows version resource holds numbers of at most 65535")
	endif()
	list(APPEND sixteen_version_numbers ${number})
endforeach()
list(JOIN sixteen_version_numbers , sixteen_version_numbers)

# A string of the resource script: a double quote is written twice.
function(sixteen_rc_string var value)
	string(REPLACE "\"" "\"\"" value "${value}")
	set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()
sixteen_rc_string(rc_company "${sixteen_publisher}")
sixteen_rc_string(rc_description "${PROJECT_DESCRIPTION}")
sixteen_rc_string(rc_version "${PROJECT_VERSION}")
sixteen_rc_string(rc_name "${PROJECT_NAME}")
sixteen_rc_string(rc_copyright "${sixteen_copyright}")
sixteen_rc_string(rc_file "${PROJECT_NAME}.exe")
configure_file(${PROJECT_SOURCE_DIR}/src/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
target_sources(sixteen PRIVATE ${PROJECT_BINARY_DIR}/version.rc)

# The entry of CHANGELOG.md for this version, the one place its changes
# and date are written: the manual page takes the date, the .deb's
# changelog.Debian and the .rpm's %changelog take both. The date is the
# entry's, not the build's, so the same commit gives the same packages.
#
# Sets SIXTEEN_RELEASE_DATE (2026-12-22), SIXTEEN_RELEASE_DATE_DEB (RFC 5322,
# as Debian's changelog signs it), SIXTEEN_RELEASE_DATE_RPM (as %changelog
# heads an entry), and SIXTEEN_CHANGES_DEB and SIXTEEN_CHANGES_RPM, the
# entry's text as each changelog lists it.

set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(READ ${changelog} text)
string(REPLACE "." "\\." version_regex "${PROJECT_VERSION}")
if(NOT text MATCHES "(^|\n)## \\[${version_regex}\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])[ \t]*\n")
	message(FATAL_ERROR "sixteen: CHANGELOG.md has no entry for ${PROJECT_VERSION}: "
		"add '## [${PROJECT_VERSION}] - YYYY-MM-DD' with its changes")
endif()
set(year ${CMAKE_MATCH_2})
set(month ${CMAKE_MATCH_3})
set(day ${CMAKE_MATCH_4})
set(SIXTEEN_RELEASE_DATE ${year}-${month}-${day})

# The entry runs to the next heading of a version, or to the link
# definitions at the end.
string(FIND "${text}" "${CMAKE_MATCH_0}" start)
string(LENGTH "${CMAKE_MATCH_0}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${text}" ${start} -1 entry)
string(REGEX REPLACE "(^|\n)(## |\\[[^]\n]*\\]: ).*" "" entry "${entry}")
if(NOT entry MATCHES "[^ \t\n]")
	message(FATAL_ERROR "sixteen: CHANGELOG.md's entry for ${PROJECT_VERSION} says nothing")
endif()

math(EXPR month_index "1${month} - 101")
if(month_index LESS 0 OR month_index GREATER 11 OR 1${day} LESS 101 OR 1${day} GREATER 131)
	message(FATAL_ERROR "sixteen: CHANGELOG.md dates ${PROJECT_VERSION} ${SIXTEEN_RELEASE_DATE}, no day of the calendar")
endif()

# The weekday, which both changelogs state, from the count of days since
# 1970-01-01 (a Thursday) by the civil-calendar rule: years from March on,
# so that a leap day ends its year.
math(EXPR m "(1${month} - 100 + 9) % 12") # March is 0
math(EXPR y "1${year} - 10000")
if(m GREATER 9)
	math(EXPR y "${y} - 1")
endif()
math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + 1${day} - 100 - 1 - 719468")
math(EXPR weekday "(${days} % 7 + 11) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
list(GET weekdays ${weekday} weekday)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET months ${month_index} month_name)
set(SIXTEEN_RELEASE_DATE_DEB "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000")
set(SIXTEEN_RELEASE_DATE_RPM "${weekday} ${month_name} ${day} ${year}")

# Markdown's paragraphs, "### Kind" headings and "- " items, one a line of
# each changelog: Debian's "  * " under its heading line, items "    - ";
# rpm's "- ", items "  - ". A list splits on ";" and keeps "[...]" whole:
# both stand in for themselves in the lines until they are joined.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" entry "${entry}")
string(REPLACE "[" "${open}" entry "${entry}")
string(REPLACE "]" "${close}" entry "${entry}")
string(REPLACE "\n" ";" lines "${entry}")
set(deb)
set(rpm)
set(more_deb) # how a paragraph's or item's later lines are indented, if in one
set(more_rpm)
foreach(line IN LISTS lines)
	string(REGEX REPLACE "[ \t]+$" "" line "${line}")
	if(line STREQUAL "")
		set(more_deb)
	elseif(line MATCHES "^#+ +(.*)")
		string(APPEND deb "  * ${CMAKE_MATCH_1}:\n")
		string(APPEND rpm "- ${CMAKE_MATCH_1}:\n")
		set(more_deb)
	elseif(line MATCHES "^[-*] +(.*)")
		string(APPEND deb "    - ${CMAKE_MATCH_1}\n")
		string(APPEND rpm "  - ${CMAKE_MATCH_1}\n")
		set(more_deb "      ")
		set(more_rpm "    ")
	elseif(more_deb)
		string(REGEX REPLACE "^[ \t]+" "" line "${line}")
		string(APPEND deb "${more_deb}${line}\n")
		string(APPEND rpm "${more_rpm}${line}\n")
	else()
		string(APPEND deb "  * ${line}\n")
		string(APPEND rpm "- ${line}\n")
		set(more_deb "    ")
		set(more_rpm "  ")
	endif()
endforeach()
foreach(form deb rpm)
	string(REPLACE "${semicolon}" ";" ${form} "${${form}}")
	string(REPLACE "${open}" "[" ${form} "${${form}}")
	string(REPLACE "${close}" "]" ${form} "${${form}}")
	string(REGEX REPLACE "\n$" "" ${form} "${${form}}")
endforeach()
# rpm expands macros in %changelog: a per cent sign stands for itself.
string(REPLACE "%" "%%" rpm "${rpm}")
set(SIXTEEN_CHANGES_DEB "${deb}")
set(SIXTEEN_CHANGES_RPM "${rpm}")

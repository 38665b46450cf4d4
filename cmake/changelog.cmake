# CHANGELOG.md's entries, the one place changes and dates are written: the
# manual page takes this version's date, and the .deb's changelog.Debian
# and the .rpm's %changelog every entry from this version's down to the
# first, so that a package says all that it holds. The dates are the
# entries', not the build's, so the same commit gives the same packages.
# Entries under [Unreleased] are in no package until they become a
# version's.
#
# Sets SIXTEEN_RELEASE_DATE (2026-12-22), and SIXTEEN_CHANGELOG_VERSIONS,
# this version and the older ones, newest first; for each VERSION of them
# SIXTEEN_DATE_DEB_VERSION (RFC 5322, as Debian's changelog signs it),
# SIXTEEN_DATE_RPM_VERSION (as %changelog heads an entry), and
# SIXTEEN_CHANGES_DEB_VERSION and SIXTEEN_CHANGES_RPM_VERSION, the entry's
# text as each changelog lists it.

set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(READ ${changelog} text)
set(heading_regex "## \\[([0-9][0-9.]*)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])[ \t]*\n")
string(REPLACE "." "\\." version_regex "${PROJECT_VERSION}")
if(NOT text MATCHES "(^|\n)(## \\[${version_regex}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][ \t]*\n)")
	message(FATAL_ERROR "sixteen: CHANGELOG.md has no entry for ${PROJECT_VERSION}: "
		"add '## [${PROJECT_VERSION}] - YYYY-MM-DD' with its changes")
endif()
# This version's entry and those after it in the file, the older ones, up
# without the link definitions.
string(FIND "${text}" "${CMAKE_MATCH_2}" start)
string(SUBSTRING "${text}" ${start} -1 text)
string(REGEX REPLACE "\n\\[[^]\n]*\\]: [^\n]*" "" text "${text}")

# The weekday, which both changelogs state, from the count of days since
# 1970-01-01 (a Thursday) by the civil-calendar rule: years from March on,
# so that a leap day ends its year.
function(sixteen_changelog_dates version year month day)
	math(EXPR month_index "1${month} - 101")
	if(month_index LESS 0 OR month_index GREATER 11 OR 1${day} LESS 101 OR 1${day} GREATER 131)
		message(FATAL_ERROR "sixteen: CHANGELOG.md dates ${version} ${year}-${month}-${day}, no day of the calendar")
	endif()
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
	set(SIXTEEN_DATE_DEB_${version} "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
	set(SIXTEEN_DATE_RPM_${version} "${weekday} ${month_name} ${day} ${year}" PARENT_SCOPE)
endfunction()

# Markdown's paragraphs, "### Kind" headings and "- " items, one a line of
# each changelog: Debian's "  * " under its heading line, items "    - ";
# rpm's "- ", items "  - ". A list splits on ";" and keeps "[...]" whole:
# both stand in for themselves in the lines until they are joined.
function(sixteen_changelog_changes version entry)
	if(NOT entry MATCHES "[^ \t\n]")
		message(FATAL_ERROR "sixteen: CHANGELOG.md's entry for ${version} says nothing")
	endif()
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
	set(SIXTEEN_CHANGES_DEB_${version} "${deb}" PARENT_SCOPE)
	set(SIXTEEN_CHANGES_RPM_${version} "${rpm}" PARENT_SCOPE)
endfunction()

# Entry by entry: its heading, then its text up to the next "## " heading.
set(SIXTEEN_CHANGELOG_VERSIONS)
while(text MATCHES "^${heading_regex}")
	set(version ${CMAKE_MATCH_1})
	sixteen_changelog_dates(${version} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
	if(NOT SIXTEEN_CHANGELOG_VERSIONS)
		set(SIXTEEN_RELEASE_DATE ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})
	endif()
	list(APPEND SIXTEEN_CHANGELOG_VERSIONS ${version})
	string(LENGTH "${CMAKE_MATCH_0}" length)
	string(SUBSTRING "${text}" ${length} -1 text)
	string(FIND "${text}" "\n## " end)
	if(end LESS 0)
		set(entry "${text}")
		set(text "")
	else()
		string(SUBSTRING "${text}" 0 ${end} entry)
		math(EXPR end "${end} + 1")
		string(SUBSTRING "${text}" ${end} -1 text)
	endif()
	sixteen_changelog_changes(${version} "${entry}")
endwhile()
if(text MATCHES "[^ \t\n]")
	string(REGEX MATCH "^[^\n]*" line "${text}")
	message(FATAL_ERROR "sixteen: CHANGELOG.md: after the entries from ${PROJECT_VERSION}, "
		"no entry heading '## [VERSION] - YYYY-MM-DD' but: ${line}")
endif()

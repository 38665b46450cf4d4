# The .deb and the .rpm of a Linux build, which CPack makes when asked for
# its DEB and RPM generators (the release's package presets ask; a plain
# cpack makes the archive alone). Both hold the program as the archive
# holds it, the manual page compressed, and the licences where each
# system looks for them: components of their own, left out of a plain
# install and of the archive.
#
# Who answers for the packages is a release's own input: a placeholder
# until one is given. The home page is the project's (project()).

set(SIXTEEN_MAINTAINER "Placeholder Maintainer <placeholder@example.invalid>"
	CACHE STRING "Who answers for the .deb and .rpm, as: Name <address>")

option(SIXTEEN_DEB_AND_RPM
	"Test the .deb and .rpm too, with the tools that tests/deb-and-rpm.sh names" OFF)

find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM AND SIXTEEN_DEB_AND_RPM)
	message(FATAL_ERROR "sixteen: the .deb and .rpm need gzip to compress their manual page")
elseif(NOT GZIP_PROGRAM)
	message(STATUS "sixteen: left out: the .deb and .rpm: no gzip to compress their manual page")
	return()
endif()

set(out ${PROJECT_BINARY_DIR}/deb-and-rpm)
file(MAKE_DIRECTORY ${out})
# gzip -n: no name or time inside, so the same page gives the same bytes.
function(sixteen_gzip from to)
	execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${from} OUTPUT_FILE ${to}
		COMMAND_ERROR_IS_FATAL ANY)
endfunction()
sixteen_gzip(${PROJECT_BINARY_DIR}/sixteen.1 ${out}/sixteen.1.gz)

# The packaging's own revision: deb's -REVISION, rpm's Release, pacman's
# pkgrel. A release that fixes the packages alone raises it.
set(SIXTEEN_PACKAGE_REVISION 1 CACHE STRING
	"The packaging's own revision, a whole number from 1: deb's -REVISION, rpm's Release, pacman's pkgrel")
if(NOT SIXTEEN_PACKAGE_REVISION MATCHES "^[1-9][0-9]*$")
	message(FATAL_ERROR "sixteen: SIXTEEN_PACKAGE_REVISION ${SIXTEEN_PACKAGE_REVISION}: a whole number from 1")
endif()
set(CPACK_SIXTEEN_PACKAGE_REVISION ${SIXTEEN_PACKAGE_REVISION})

# Both changelogs are CHANGELOG.md's entries from the version's down, each
# signed on its date (cmake/changelog.cmake) by whoever answers for the
# packages; the version's own at this revision, the older ones at their
# first.
file(READ packaging/changelog.Debian.in deb_entry)
set(deb_changelog)
set(rpm_changelog)
foreach(version IN LISTS SIXTEEN_CHANGELOG_VERSIONS)
	set(changes "${SIXTEEN_CHANGES_DEB_${version}}")
	set(date "${SIXTEEN_DATE_DEB_${version}}")
	if(version STREQUAL PROJECT_VERSION)
		set(revision ${SIXTEEN_PACKAGE_REVISION})
	else()
		set(revision 1)
	endif()
	string(CONFIGURE "${deb_entry}" entry @ONLY)
	if(deb_changelog)
		string(APPEND deb_changelog "\n")
	endif()
	string(APPEND deb_changelog "${entry}")
	if(rpm_changelog)
		string(APPEND rpm_changelog "\n")
	endif()
	string(APPEND rpm_changelog "* ${SIXTEEN_DATE_RPM_${version}} ${SIXTEEN_MAINTAINER} - \
${version}-${revision}\n${SIXTEEN_CHANGES_RPM_${version}}\n")
endforeach()
file(WRITE ${out}/changelog.Debian "${deb_changelog}")
sixteen_gzip(${out}/changelog.Debian ${out}/changelog.Debian.gz)
file(WRITE ${out}/changelog.rpm "${rpm_changelog}")

# The copyright file in Debian's machine-readable format: the project's
# licence, then the program's holders and licences, its own and those of
# the paragraphs that cover the code the link put into it, each licence
# with its text (scripts/notices.py gives those of the code linked in).
# The same licences make the rpm's License tag, in SPDX's names.
function(sixteen_deb_text out text) # a text as a field's continuation lines
	string(REGEX REPLACE "\n+$" "" text "${text}")
	string(REPLACE "\n" "\n " text " ${text}")
	# An empty line inside a field is a lone dot.
	string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" text "${text}")
	string(REGEX REPLACE "\n [ \t]*\n" "\n .\n" text "${text}")
	set(${out} "${text}" PARENT_SCOPE)
endfunction()
file(READ LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${license}")
set(holders ${CMAKE_MATCH_1})
sixteen_deb_text(license "${license}")
list(JOIN SIXTEEN_LICENCES " and " expression)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${SIXTEEN_MAINTAINER}
Source: ${PROJECT_HOMEPAGE_URL}

Files: *
Copyright: ${holders}
License: ${SIXTEEN_LICENCE}
")
if(SIXTEEN_LINKED_IN)
	string(APPEND copyright "
Files: usr/bin/sixteen
Copyright: ${holders}${SIXTEEN_LINKED_HOLDERS}
License: ${expression}
Comment: Linked statically: besides its own code the program holds
 code of ${SIXTEEN_LINKED_IN}, which the toolchain linked into it.
")
endif()
string(APPEND copyright "
License: ${SIXTEEN_LICENCE}
${license}
${SIXTEEN_LINKED_LICENCE_TEXTS}")
file(WRITE ${out}/copyright "${copyright}")

set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
set(licenses ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME})
install(FILES ${out}/sixteen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${out}/copyright ${out}/changelog.Debian.gz DESTINATION ${doc}
	COMPONENT deb EXCLUDE_FROM_ALL)
# A static program's overrides are its own, and the first version's
# (whose changelog has one entry) too: lintian reports an override unused.
get_property(elf_properties GLOBAL PROPERTY sixteen_elf_properties)
file(READ packaging/lintian-overrides overrides)
if("static" IN_LIST elf_properties)
	file(READ packaging/lintian-overrides.static more)
	string(PREPEND overrides "${more}")
endif()
list(LENGTH SIXTEEN_CHANGELOG_VERSIONS entries)
if(entries EQUAL 1)
	file(READ packaging/lintian-overrides.first more)
	string(PREPEND overrides "${more}")
endif()
file(WRITE ${out}/lintian-overrides "${overrides}")
set(overrides ${out}/lintian-overrides)
install(FILES ${overrides}
	DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME}
	COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${out}/sixteen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
	COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES LICENSE ${SIXTEEN_NOTICES_FILE} DESTINATION ${licenses}
	COMPONENT rpm EXCLUDE_FROM_ALL)

# Each package is the program's component and its own, in one file.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-components.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_CONTACT ${SIXTEEN_MAINTAINER})
# Who makes the packages is the project; who answers for them, its packager.
set(CPACK_PACKAGE_VENDOR "The ${PROJECT_NAME} project")
set(CPACK_PACKAGE_DESCRIPTION "sixteen writes one line to standard output, the decimal number 16,
and exits. It reads nothing and writes nothing else.")

# The machine's names come from the target: Debian's from the toolchain,
# RPM's from the machine's preset; a native build leaves them to CPack.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SIXTEEN_PACKAGE_REVISION})
if(DEBIAN_ARCHITECTURE)
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEBIAN_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The source packages whose code the link put in, as Debian tracks them:
# Built-Using, since Debian 12's lintian does not know Static-Built-Using.
# CPack has no variable for the field, so it follows another one's line.
if(SIXTEEN_BUILT_USING)
	string(APPEND CPACK_DEBIAN_PACKAGE_PRIORITY "\nBuilt-Using: ${SIXTEEN_BUILT_USING}")
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${SIXTEEN_PACKAGE_REVISION})
# SPDX's names for the licences of the copyright file (scripts/notices.py).
set(CPACK_RPM_PACKAGE_LICENSE "${SIXTEEN_LICENCE_EXPRESSION}")
# rpmlint accepts exactly those (Debian's knows no licence names at all):
# its configuration is packaging's and this, in one folder.
list(JOIN SIXTEEN_SPDX_LICENCES "\", \"" valid)
file(WRITE ${out}/rpmlint/licences.toml "ValidLicenses = [\"${valid}\"]\n")
configure_file(packaging/rpmlint.toml ${out}/rpmlint/rpmlint.toml COPYONLY)
set(CPACK_RPM_PACKAGE_URL ${PROJECT_HOMEPAGE_URL})
# Installed where it was built for: nothing in it could move.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# Fedora has dropped groups; what rpm records for a package without one.
set(CPACK_RPM_PACKAGE_GROUP Unspecified)
set(CPACK_RPM_CHANGELOG_FILE ${out}/changelog.rpm)
if(RPM_ARCHITECTURE)
	set(CPACK_RPM_PACKAGE_ARCHITECTURE ${RPM_ARCHITECTURE})
endif()
# Arch Linux's name for the machine, where a port of Arch builds for it:
# a static build's pacman package (scripts/arch_packages.py) needs no
# other package, where a dynamic one would need Arch's own C library.
if(PACMAN_ARCHITECTURE AND "static" IN_LIST elf_properties)
	set(CPACK_SIXTEEN_PACMAN_ARCHITECTURE ${PACMAN_ARCHITECTURE})
endif()
# A static program needs nothing, and rpm would have it need a loader. A
# dynamic one needs what it was linked against, which dpkg-shlibdeps and
# rpm's own generator read from it; without dpkg-shlibdeps cpack refuses
# the .deb (packaging/cpack-components.cmake) rather than pack one that
# claims to need nothing. Where dpkg has not the libraries of a cross
# build's machine (libc6:armhf), dpkg-shlibdeps refuses it itself, naming
# the library it cannot find.
if("static" IN_LIST elf_properties)
	string(APPEND CPACK_PACKAGE_DESCRIPTION " This build is
statically linked, so it runs on any Linux system of its machine.")
	set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
	set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
else()
	set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
	set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
	find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
	if(NOT DPKG_SHLIBDEPS_PROGRAM)
		set(CPACK_SIXTEEN_DEB_REFUSED "this build links its C library dynamically: \
its .deb must name the libraries it needs, which dpkg-shlibdeps (Debian: dpkg-dev) \
finds, and there is none here")
		message(STATUS "sixteen: no .deb of this dynamic build: no dpkg-shlibdeps to name the libraries it needs")
	endif()
endif()
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
	/usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST "%license /usr/${licenses}/LICENSE")
if(SIXTEEN_NOTICES_FILE)
	list(APPEND CPACK_RPM_USER_FILELIST "%license /usr/${licenses}/THIRD-PARTY-NOTICES")
endif()
# The build time and host are the release's, not the machine's; and none
# of rpmbuild's steps after the install touches the files: they would
# strip a foreign binary with this machine's tools and rewrite it. The
# rpm database rpmbuild opens and its scripts' temporary files are in
# CPack's folder, not the user's ~/.rpmdb (Debian's rpm) and /var/tmp.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
	"%define packager ${SIXTEEN_MAINTAINER}\n"
	"%define _dbpath %{_topdir}/rpmdb\n"
	"%define _tmppath %{_topdir}/tmp\n"
	"%define use_source_date_epoch_as_buildtime 1\n"
	"%define clamp_mtime_to_source_date_epoch 1\n"
	"%define _buildhost reproducible\n"
	"%define _build_id_links none\n"
	"%define __os_install_post %{nil}")

# Read by cpack for each generator: the .deb and the .rpm each hold the
# program and their own component; the archive is the plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
	set(CPACK_COMPONENTS_ALL program deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(CPACK_COMPONENTS_ALL program rpm)
endif()
# Configure says why a .deb would be false to what the program needs.
if(CPACK_SIXTEEN_DEB_REFUSED AND CPACK_GENERATOR STREQUAL "DEB")
	message(FATAL_ERROR "sixteen: no .deb: ${CPACK_SIXTEEN_DEB_REFUSED}")
endif()

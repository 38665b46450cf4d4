# Whether this host runs a Linux machine's programs itself, with no
# emulator: its own machine's, and 32-bit x86's on x86-64. The toolchain
# file leaves qemu-user out for them, and scripts/install-deps.sh does not
# install it:
#
#   cmake -DMACHINE=i686 -P cmake/runs-natively.cmake   prints yes or no
#
# MACHINE is a GNU triple's processor (x86_64, i686, aarch64, arm).
function(sixteen_runs_natively machine out)
	cmake_host_system_information(RESULT host QUERY OS_PLATFORM)
	if(machine STREQUAL host OR (machine MATCHES "^i[3-6]86$"
			AND host MATCHES "^(x86_64|amd64|i[3-6]86)$"))
		set(${out} yes PARENT_SCOPE)
	else()
		set(${out} no PARENT_SCOPE)
	endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
	if(NOT MACHINE)
		message(FATAL_ERROR "usage: cmake -DMACHINE=PROCESSOR -P runs-natively.cmake")
	endif()
	sixteen_runs_natively(${MACHINE} native)
	execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${native})
endif()

// SPDX-License-Identifier: MIT

// The C library's own headers: the C++ library's wrappers are configured
// for one C library, and on Windows they would swap the C runtime's printf
// for a formatter linked into the program.
#include <stdio.h>
#include <stdlib.h>

int main()
{
	// The status is the only report, so a line that never reached its
	// sink (closed, full) must not end as success. Flush while the result
	// can still be seen, and ask the stream too: an unbuffered stream
	// loses a failed write inside printf, which may still count it.
	if (printf("%d\n", 16) < 0 || fflush(stdout) != 0 || ferror(stdout))
		return EXIT_FAILURE;
	return EXIT_SUCCESS;
}

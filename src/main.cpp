// SPDX-License-Identifier: MIT

#include <cstdio>
#include <cstdlib>

int main()
{
	// The status is the only report, so a line that never reached its
	// sink (closed, full) must not end as success. Flush while the result
	// can still be seen, and ask the stream too: an unbuffered stream
	// loses a failed write inside printf, which may still count it.
	if (std::printf("%d\n", 16) < 0 || std::fflush(stdout) != 0 ||
	    std::ferror(stdout))
		return EXIT_FAILURE;
	return EXIT_SUCCESS;
}

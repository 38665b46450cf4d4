#include <cstdio>
#include <cstdlib>

int main()
{
	// The status is the only report, so a line that never reached its
	// sink (closed, full) must not end as success: flush here, while the
	// result can still be seen, rather than in the exit path.
	if (std::printf("%d\n", 16) < 0 || std::fflush(stdout) != 0)
		return EXIT_FAILURE;
	return EXIT_SUCCESS;
}

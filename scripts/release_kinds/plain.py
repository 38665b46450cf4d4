"""A file whose bytes are all there is to it: compared by them, holding
no program, never made again."""
from release_kinds import differs as compare, no_programs as programs  # noqa: F401
from release_kinds import no_purl as purl  # noqa: F401

remake = None

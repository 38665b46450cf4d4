"""A file whose bytes are all there is to it: compared by them, holding
no program, never made again (every behaviour the default of
release_kinds.complete)."""

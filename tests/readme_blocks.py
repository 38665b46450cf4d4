#!/usr/bin/env python3
"""Reads the README's blocks of indented lines, the commands it gives.

    readme_blocks.py commands README     the two commands right under the
                                         opening sentence, build and run,
                                         then build and test, one a line
    readme_blocks.py block README PLACE  the block whose first line unpacks
                                         an archive (tar x) into PLACE (-C
                                         PLACE): that line installs, the
                                         others remove

Any other indented line above the commands or beside them (an example)
would become what CI runs, so `commands` fails instead, naming the line.
"""

import sys

INDENT = "    "


class NotCommands(Exception):
    pass


def opening_commands(lines):
    """The indented lines right under the opening sentence, which must be
    two and be followed by text; NotCommands says where this fails."""
    at, commands = "top", []
    for number, line in enumerate(lines, 1):
        indented, empty = line.startswith(INDENT), line == ""
        if at == "top":
            if line.startswith("#") or empty:
                continue
            if indented:
                raise NotCommands(f"line {number}: an indented line above the opening sentence")
            at = "sentence"
        elif at == "sentence":
            if empty:
                at = "commands"
            elif indented:
                raise NotCommands(f"line {number}: an indented line in the opening sentence")
        elif at == "commands":
            if indented:
                commands.append(line[len(INDENT):])
            elif empty and commands:
                at = "after"
            else:
                raise NotCommands(f"line {number}: no indented commands right under the opening sentence")
        elif at == "after":
            if indented:
                raise NotCommands(f"line {number}: a second indented block under the opening sentence")
            if not empty:
                at = "rest"
                break
    if len(commands) != 2 or at != "rest":
        raise NotCommands("not two indented commands under the opening sentence, then text")
    return commands


def unpacking_block(lines, place):
    """The first block whose first line has "tar x" and "-C PLACE"."""
    block, inside, take = [], False, False
    for line in lines:
        if line.startswith(INDENT):
            line = line[len(INDENT):]
            if not inside:
                inside, take = True, "tar x" in line and f" -C {place} " in line
            if take:
                block.append(line)
        else:
            inside = False
            if take:
                break
    return block


def main(argv):
    if len(argv) not in (3, 4) or (argv[1], len(argv)) not in (("commands", 3), ("block", 4)):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    with open(argv[2], encoding="utf-8") as f:
        lines = f.read().splitlines()
    if argv[1] == "block":
        found = unpacking_block(lines, argv[3])
    else:
        try:
            found = opening_commands(lines)
        except NotCommands as error:
            print(f"{argv[2]}: {error}", file=sys.stderr)
            return 1
    for line in found:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

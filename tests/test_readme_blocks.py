"""Unit tests of tests/readme_blocks.py: made-up READMEs, and each layout
that would have CI run something else than the two commands."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import readme_blocks as rb  # noqa: E402

TOP = ["# sixteen", "", "It writes 16, and its opening sentence", "goes on.", ""]
COMMANDS = ["    cmake --preset default && build/default/sixteen", "    cmake --workflow --preset default"]
REST = ["", "The first command builds it.", "", "    $ sixteen", "    16"]


class OpeningCommands(unittest.TestCase):
    def test_the_two_commands(self):
        self.assertEqual(rb.opening_commands(TOP + COMMANDS + REST),
                         ["cmake --preset default && build/default/sixteen", "cmake --workflow --preset default"])
        # Blank lines before the text that follows are allowed.
        self.assertEqual(len(rb.opening_commands(TOP + COMMANDS + ["", ""] + REST[1:])), 2)

    def test_each_other_layout_fails(self):
        cases = [  # the README's lines, the failure
            (["# sixteen", "", "    make"] + TOP[2:] + COMMANDS + REST,
             "line 3: an indented line above the opening sentence"),
            (TOP[:3] + ["    an example"] + TOP[3:] + COMMANDS + REST, "line 4: an indented line in the opening sentence"),
            (TOP + ["Text, not commands."] + REST, "line 6: no indented commands right under the opening sentence"),
            (TOP + [""] + COMMANDS + REST, "line 6: no indented commands right under the opening sentence"),
            (TOP + COMMANDS + ["", "    a third command"] + REST, "line 9: a second indented block under the opening sentence"),
            (TOP + COMMANDS[:1] + REST, "not two indented commands under the opening sentence, then text"),
            (TOP + COMMANDS + ["    echo three"] + REST, "not two indented commands under the opening sentence, then text"),
            (TOP + COMMANDS, "not two indented commands under the opening sentence, then text"),
        ]
        for lines, failure in cases:
            with self.subTest(failure):
                with self.assertRaises(rb.NotCommands) as caught:
                    rb.opening_commands(lines)
                self.assertEqual(str(caught.exception), failure)


class UnpackingBlock(unittest.TestCase):
    README = ["To install it for everyone:", "",
              "    sudo tar xzf sixteen.tar.gz -C /usr/local --strip-components=1", "    sudo rm -r /usr/local/bin/sixteen",
              "", "For yourself:", "",
              "    mkdir -p ~/.local && tar xzf sixteen.tar.gz -C ~/.local --touch", "    rm -r ~/.local/bin/sixteen",
              "", "Or with a tar not in the first line:", "",
              "    cd /opt", "    tar xzf sixteen.tar.gz -C /opt --touch"]

    def test_the_block_of_each_place(self):
        cases = [  # the place, the block
            ("/usr/local", ["sudo tar xzf sixteen.tar.gz -C /usr/local --strip-components=1",
                            "sudo rm -r /usr/local/bin/sixteen"]),
            ("~/.local", ["mkdir -p ~/.local && tar xzf sixteen.tar.gz -C ~/.local --touch",
                          "rm -r ~/.local/bin/sixteen"]),
            ("/opt", []),  # the unpacking line must open its block
            ("/usr", []),  # a place is a whole word
        ]
        for place, block in cases:
            with self.subTest(place):
                self.assertEqual(rb.unpacking_block(self.README, place), block)


if __name__ == "__main__":
    unittest.main()

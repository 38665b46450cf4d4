"""The link check finds a link to a missing file or heading."""

import unittest

import document_links

# (heading, its anchor)
ANCHORS = (
    ("## Size and start-up", "size-and-start-up"),
    ("## The .deb and the .rpm", "the-deb-and-the-rpm"),
    ("### Installing from the repositories", "installing-from-the-repositories"),
    ("## Hardening, flag by flag", "hardening-flag-by-flag"),
    ("## `scripts/` and SIXTEEN_RELEASE", "scripts-and-sixteen_release"),
)

FILES = {
    "README.md": "# sixteen\n## Size and start-up\n",
    "docs/design.md": "# Design\n```\n# not a heading\n```\n## Signing\n",
    "CONTRIBUTING.md": (
        "[a](docs/design.md#signing) [b](README.md#size-and-start-up)"
        " [c](docs/design.md) [d](https://example.org/x#y)"
        " [e](docs/design.md#keys) [f](NOTES.md) [g](#setting-up)"
        " [h](docs/design.md#not-a-heading)\n## Setting up\n"),
}


class Links(unittest.TestCase):
    def test_anchors(self):
        for heading, expected in ANCHORS:
            with self.subTest(heading=heading):
                self.assertEqual(document_links.anchors(heading), {expected})

    def test_broken_links(self):
        broken = document_links.broken_links("CONTRIBUTING.md", FILES.get)
        self.assertEqual([link for link, _ in broken],
                         ["docs/design.md#keys", "NOTES.md",
                          "docs/design.md#not-a-heading"])

    def test_a_document_without_links(self):
        self.assertEqual(document_links.broken_links("README.md", FILES.get), [])


if __name__ == "__main__":
    unittest.main()

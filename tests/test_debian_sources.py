"""Unit tests of scripts/debian_sources.py: apt's sources, as
`apt-get indextargets` lists them and their files hold them, moved to
another Debian release as a deb822 file."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import debian_sources  # noqa: E402
from debian_sources import Entry  # noqa: E402

KEY = """
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZQAAABYJKwYBBAHaRw8BAQdA
 -----END PGP PUBLIC KEY BLOCK-----"""

# Where apt numbers stanzas as it reads them: a block of comments alone is
# none, a disabled stanza is one.
FILES = {
    "/etc/apt/sources.list.d/debian.sources": f"""# From the installer.
# Two lines of it.

Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Enabled: no

# The one in use:

Types: deb deb-src
# a comment inside
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
signed-by: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: https://vendor.example/apt
Suites: bookworm-security
Components: main
Signed-By:{KEY}
""",
    "/etc/apt/sources.list": """# deb http://old.example/debian bookworm main
deb [ arch=amd64,arm64 signed-by=/etc/apt/keyrings/local.gpg ] http://local.example/debian bookworm-backports main # local
deb [signed-by=/a.gpg] http://plain.example/debian bookworm main
deb http://unsigned.example/debian bookworm main
""",
}


def target(place, uri, release, component, of="deb", identifier="Packages", arch="amd64"):
    return (f"MetaKey: {component}/binary-{arch}/{identifier}\nIdentifier: {identifier}\n"
            f"Architecture: {arch}\nComponent: {component}\nRelease: {release}\n"
            f"Repo-URI: {uri}\nSourcesentry: {place}\nTarget-Of: {of}\n")


DEBIAN = "http://mirror.example/debian/"
SOURCES = "/etc/apt/sources.list.d/debian.sources"
# As Debian 12's apt lists them: a target an architecture, translations
# and sources too.
INDEXTARGETS = "\n".join([
    target(f"{SOURCES}:2", DEBIAN, "bookworm", "main"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm", "main", arch="i386"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm", "contrib"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm", "main", identifier="Translations"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm", "main", of="deb-src", identifier="Sources"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm-updates", "main"),
    target(f"{SOURCES}:2", DEBIAN, "bookworm-updates", "contrib"),
    target(f"{SOURCES}:3", "https://vendor.example/apt/", "bookworm-security", "main"),
    target("/etc/apt/sources.list:3", "http://plain.example/debian/", "bookworm", "main"),
])


class IndexEntries(unittest.TestCase):
    def test_binary_entries_with_their_components_in_order(self):
        self.assertEqual(debian_sources.index_entries(INDEXTARGETS), [
            Entry(f"{SOURCES}:2", DEBIAN, "bookworm", ["main", "contrib"]),
            Entry(f"{SOURCES}:2", DEBIAN, "bookworm-updates", ["main", "contrib"]),
            Entry(f"{SOURCES}:3", "https://vendor.example/apt/", "bookworm-security", ["main"]),
            Entry("/etc/apt/sources.list:3", "http://plain.example/debian/", "bookworm", ["main"]),
        ])

    def test_nothing_read_yet_is_no_entry(self):
        self.assertEqual(debian_sources.index_entries(""), [])


class SignedBy(unittest.TestCase):
    def test_each_form(self):
        cases = [
            ("the stanza apt counts second, its field in any case", f"{SOURCES}:2",
             "/usr/share/keyrings/debian-archive-keyring.gpg"),
            ("an inline key block, as it stands", f"{SOURCES}:3", KEY),
            ("a one-line entry, spaces inside its brackets and a comment after",
             "/etc/apt/sources.list:2", "/etc/apt/keyrings/local.gpg"),
            ("a one-line entry", "/etc/apt/sources.list:3", "/a.gpg"),
            ("a one-line entry of no options", "/etc/apt/sources.list:4", None),
            ("a commented-out line", "/etc/apt/sources.list:1", None),
        ]
        for name, place, expected in cases:
            with self.subTest(name):
                self.assertEqual(debian_sources.signed_by(place, FILES.__getitem__), expected)

    def test_a_place_the_file_lacks_is_an_error(self):
        for place in (f"{SOURCES}:4", "/etc/apt/sources.list:9"):
            with self.subTest(place), self.assertRaises(LookupError):
                debian_sources.signed_by(place, FILES.__getitem__)


class Moved(unittest.TestCase):
    def test_suites(self):
        cases = [("bookworm", "trixie"), ("bookworm-security", "trixie-security"),
                 ("bookworm-updates", "trixie-updates"), ("bookworm", "trixie"),
                 ("nodistro", None), ("stable", None), ("bookwormish", None)]
        for suite, expected in cases:
            with self.subTest(suite):
                self.assertEqual(debian_sources.moved_suite(suite, "bookworm", "trixie"), expected)

    def test_sources_for_another_release(self):
        entries = [
            Entry("a:1", DEBIAN, "bookworm", ["main", "contrib"], "/k.gpg"),
            Entry("a:1", DEBIAN, "bookworm-updates", ["main", "contrib"], "/k.gpg"),
            Entry("a:2", "https://vendor.example/apt/", "bookworm-security", ["main"], KEY),
            Entry("b:1", "https://third.example/", "nodistro", ["main"], "/t.gpg"),
            Entry("b:2", "http://plain.example/debian/", "bookworm", ["main"]),
        ]
        text = "\n".join(str(s) for s in debian_sources.sources_for(entries, "bookworm", "trixie"))
        self.assertEqual(text, f"""Types: deb
URIs: {DEBIAN}
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /k.gpg

Types: deb
URIs: https://vendor.example/apt/
Suites: trixie-security
Components: main
Signed-By:{KEY}

Types: deb
URIs: http://plain.example/debian/
Suites: trixie
Components: main
""")
        with self.subTest("what the file says it needs"):
            self.assertEqual(debian_sources.keyrings(text), ["/k.gpg"])
            self.assertEqual(debian_sources.packages(text), ["ca-certificates"])
            self.assertEqual(debian_sources.packages(text.replace("https:", "http:")), [])

    def test_a_root_needs_the_main_archive(self):
        security = Entry("a:1", "http://security.example/", "bookworm-security", ["main"])
        cases = [("nothing read yet", [], "run apt-get update"),
                 ("updates alone", [security], "no main archive of bookworm"),
                 ("a third party's suite", [Entry("b:1", "http://x/", "nodistro", ["main"])],
                  "no main archive of bookworm")]
        for name, entries, message in cases:
            with self.subTest(name), self.assertRaisesRegex(LookupError, message):
                debian_sources.root_sources(entries, "bookworm", "trixie")
        main = Entry("a:2", "http://mirror.example/", "bookworm", ["main"])
        self.assertEqual(len(debian_sources.root_sources([security, main], "bookworm", "trixie")), 2)

    def test_the_same_release_keeps_its_sources(self):
        entries = [Entry("a:1", DEBIAN, "bookworm", ["main"], "/k.gpg")]
        (stanza,) = debian_sources.sources_for(entries, "bookworm", "bookworm")
        self.assertEqual(stanza["Suites"], "bookworm")


class Keyrings(unittest.TestCase):
    def test_paths_not_fingerprints(self):
        text = ("Types: deb\nURIs: http://a/\nSuites: s\nSigned-By: /one.gpg, /two.pgp\n\n"
                "Types: deb\nURIs: http://b/\nSuites: s\nSigned-By: 0123456789ABCDEF0123456789ABCDEF01234567\n\n"
                "Types: deb\nURIs: http://c/\nSuites: s\nSigned-By: /one.gpg\n")
        self.assertEqual(debian_sources.keyrings(text), ["/one.gpg", "/two.pgp"])


if __name__ == "__main__":
    unittest.main()

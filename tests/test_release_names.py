"""The version check finds a wrong version in every form it knows."""

import unittest

import release_names

# (text with the version as {}, its form)
STATED = (
    ("sixteen-{}-linux-x86_64.tar.gz", "release file or folder"),
    ("folder `sixteen-{}-linux-x86_64/`", "release file or folder"),
    ("sudo apt install ./sixteen_{}-1_amd64.deb", "release file or folder"),
    ("rpm -K sixteen-{}-1.x86_64.rpm", "release file or folder"),
    ("msiexec /i sixteen-{}-windows-x64.msi /qn", "release file or folder"),
    ("`sixteen-{}.cdx.json` is the SBOM", "release file or folder"),
    ("tar xzf DIST/sixteen-{}.tar.gz", "release file or folder"),
    ("sixteen-release-{}-1.noarch.rpm", "release file or folder"),
    ("sixteen-archive-keyring_{}-1_all.deb", "release file or folder"),
    ("podman run --rm sixteen:{}", "image name"),
    ("COPY --from=REGISTRY/sixteen:{} /usr/bin/sixteen", "image name"),
    ("skopeo inspect oci-archive:sixteen-1.0.0-oci.tar:{}", "image layout reference"),
    ("URL/releases/{}/   each release", "release folder"),
)

# Text that states no version of sixteen.
NONE = (
    "man sixteen.1",
    "sixteen-VERSION-oci.tar and sixteen:VERSION",
    "sixteen-archive-keyring_VERSION-1_all.deb",
    "pkg:deb/debian/musl@1.2.3-1?arch=amd64",
    "CMake 3.25 or later, winget's 1.12.0 schemas, rpmlint 2.4.0",
    "sixteen-signing-key.asc",
)


class Forms(unittest.TestCase):
    def test_each_form_is_found_and_checked(self):
        for text, form in STATED:
            with self.subTest(text=text):
                right = release_names.versions(text.format("1.0.0"))
                self.assertIn(form, [found[0] for found in right])
                self.assertEqual(release_names.wrong_versions("1.0.0", right), [])
                wrong = release_names.versions(text.format("1.0.1"))
                self.assertIn((form, 1, "1.0.1"),
                              release_names.wrong_versions("1.0.0", wrong))

    def test_no_version_stated(self):
        for text in NONE:
            with self.subTest(text=text):
                self.assertEqual(release_names.versions(text), [])

    def test_every_form_has_a_case(self):
        forms = {form for form, _ in release_names.FORMS}
        self.assertEqual(forms, {form for _, form in STATED})

    def test_a_form_missing_from_the_documents_fails(self):
        found = release_names.versions("sixteen:1.0.0")
        missing = release_names.missing_forms(found)
        self.assertNotIn("image name", missing)
        self.assertIn("release folder", missing)

    def test_rename_states_the_new_version_in_every_form(self):
        text = "\n".join(case.format("1.0.0") for case, _ in STATED + tuple((t, None) for t in NONE))
        text += "\noci-archive:sixteen-1.0.0-oci.tar:1.0.0 sixteen:1.0.0 sixteen:1.0.0"
        new = release_names.renamed(text, "1.10.2")
        self.assertEqual(release_names.wrong_versions("1.10.2", release_names.versions(new)), [])
        self.assertEqual(len(release_names.versions(new)), len(release_names.versions(text)))
        # What states no version of sixteen is left as it was.
        for line in NONE:
            self.assertIn(line, new.splitlines())
        self.assertEqual(release_names.renamed(new, "1.10.2"), new)

    def test_line_numbers(self):
        found = release_names.versions("one\nsixteen:2.0\nreleases/2.0/")
        self.assertEqual(found, [("image name", 2, "2.0"),
                                 ("release folder", 3, "2.0")])


if __name__ == "__main__":
    unittest.main()

"""Unit tests of tests/gpg_home.py: the home's agent ends with the class's
cleanups, and the socket folder gpg made for the home goes with it."""
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import gpg_home


# gpg-connect-agent starts the agent, which a root may lack.
@unittest.skipUnless(all(shutil.which(t) for t in ("gpgconf", "gpg-connect-agent", "gpg-agent")), "no gpg-agent here")
class Home(unittest.TestCase):
    def test_its_agent_and_socket_folder_go_with_the_class(self):
        class Users(unittest.TestCase):
            pass

        with tempfile.TemporaryDirectory() as tmp:
            home = gpg_home.make(Users, Path(tmp))
            gpgconf = lambda *a: subprocess.run(["gpgconf", "--homedir", str(home), *a], capture_output=True,
                                                text=True)
            subprocess.run(["gpg-connect-agent", "--homedir", str(home), "/bye"], check=True, capture_output=True)
            socket = Path(gpgconf("--list-dirs", "agent-socket").stdout.strip())
            folder = Path(gpgconf("--list-dirs", "socketdir").stdout.strip())
            self.assertTrue(socket.exists())
            Users.doClassCleanups()
            self.assertEqual(Users.tearDown_exceptions, [])
            self.assertFalse(socket.exists())
            # In the home itself where there is no runtime folder, else its own one.
            self.assertTrue(folder == home or not folder.exists(), folder)



class Missing(unittest.TestCase):
    def test_a_missing_agent_skips_the_class_naming_it(self):
        class Users(unittest.TestCase):
            pass

        with tempfile.TemporaryDirectory() as tmp, \
                mock.patch.object(gpg_home.shutil, "which", lambda tool: None if tool == "gpg-agent" else tool):
            with self.assertRaisesRegex(unittest.SkipTest, "needs gpg-agent"):
                gpg_home.make(Users, Path(tmp))
            self.assertEqual(list(Path(tmp).iterdir()), [])


if __name__ == "__main__":
    unittest.main()

"""The session's default handler: GIO hands addresses of the handled schemes to the recorder
configured in the session's XDG directories, and to nothing else."""

import unittest

import harness
from harness import Session


class DefaultHandler(unittest.TestCase):
    def test_gio_open_reaches_the_recorder(self):
        addresses = [
            "https://elsewhere.example/path?q=1&r=%20x#frag",
            "http://elsewhere.example/",
            "mailto:someone@elsewhere.example?subject=Hi",
            "tel:+441234567890",
        ]
        with Session.for_test(self) as s:
            for scheme in harness.HANDLED_SCHEMES:
                default = s.run(["gio", "mime", f"x-scheme-handler/{scheme}"]).stdout
                self.assertIn("ovn-e2e-recorder.desktop", default.splitlines()[0])
            for address in addresses:
                with self.subTest(address=address):
                    s.run(["gio", "open", address])
                    s.wait_for_open(address)
            self.assertEqual(s.recorded_opens(), addresses)
            # The recorder only notes addresses; nothing was fetched.
            self.assertEqual(s.requests(), [])


if __name__ == "__main__":
    harness.main()

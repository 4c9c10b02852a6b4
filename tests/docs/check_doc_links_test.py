"""The documentation link check: what it must find broken, and what it must leave alone."""

import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SPEC = importlib.util.spec_from_file_location(
    "check_doc_links", os.path.join(HERE, "..", "..", "scripts", "check-doc-links.py"))
checker = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(checker)

TARGET = """# Building and installing for the board
## With Debian's cross compiler (what CI does)
## In a VM (stage `45-ppc-vm`)
## Notes
## Notes
<a id="kept-anchor"></a>
```
## Not a heading inside a fence
```
"""


class LinkCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.makedirs(os.path.join(self.dir.name, "docs"))
        self.write("docs/target.md", TARGET)
        self.write("src.c", "int x;\n")

    def write(self, name, text):
        with open(os.path.join(self.dir.name, name), "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self, text):
        self.write("README.md", text)
        return checker.check(os.path.join(self.dir.name, "README.md"), {})

    def test_links_that_resolve(self):
        cases = [
            "[page](docs/target.md)",
            "[folder](docs/)",
            "[source](src.c)",
            "[line](src.c#L1-L2)",
            "[apostrophe and brackets](docs/target.md#with-debians-cross-compiler-what-ci-does)",
            "[code span kept](docs/target.md#in-a-vm-stage-45-ppc-vm)",
            "[second of two](docs/target.md#notes-1)",
            "[html anchor](docs/target.md#kept-anchor)",
            "[own heading](#top)\n# Top",
            "[other site](https://example.org/x#y) and [mail](mailto:a@b)",
            "`[not a link](nowhere.md)` in code",
            "    [indented code](nowhere.md)",
            "```\n[fenced code](nowhere.md)\n```",
            "[ref]: docs/target.md#notes",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.assertEqual(self.problems(text), [])

    def test_links_that_do_not(self):
        cases = [
            ("[gone](docs/missing.md)", "no such file"),
            ("[wrong folder](target.md)", "no such file"),
            ("[no heading](docs/target.md#nowhere)", "has no heading #nowhere"),
            ("[only two](docs/target.md#notes-2)", "has no heading #notes-2"),
            ("[fenced heading](docs/target.md#not-a-heading-inside-a-fence)", "has no heading"),
            ("[case matters](docs/target.md#Notes)", "has no heading #Notes"),
            ("[own](#missing)", "has no heading #missing"),
            ("[source anchor](src.c#main)", "no headings"),
            ("[ref]: docs/missing.md", "no such file"),
            ("text, then [late](docs/missing.md) on the line", "no such file"),
        ]
        for text, why in cases:
            with self.subTest(text=text):
                found = self.problems(text)
                self.assertEqual(len(found), 1, found)
                self.assertIn(why, found[0])


if __name__ == "__main__":
    unittest.main()

"""The manual pages' DIAGNOSTICS check: what it must refuse, and what it must let through."""

import os
import runpy
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Loaded from its path: the script's name is no module name.
checker = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "..", "..", "scripts", "check-man-diagnostics.py")))

SOURCE = r'''
void f() {
    always_printf("Server: refused host %s, port %u.\n", host, port);
    report_error("CAN write, frame dropped");
    log_printf("Setting %s = %ld is outside %ld..%ld: "
               "using its default %ld\n", key, v, lo, hi, d);
    log_puts("%s");
    write_stderr("Command \"" + shown + "\" ended after its limit of " +
                 std::to_string(limit.count()) + " ms\n");
}
'''
SCRIPT = r'''
say "module $module did not load; trying again in ${pause} s"
echo 'hub-start: no hub at all'
'''


class DiagnosticsCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.source = self.write("prog.cpp", SOURCE)
        self.script = self.write("prog-start", SCRIPT)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def problems(self, *tags, section=".SH DIAGNOSTICS"):
        body = "".join(f".TP\n{tag}\nwhat it means\n" for tag in tags)
        page = self.write("page.8", f".TH P 8\n.SH NAME\np\n{section}\n{body}.SH FILES\n.TP\n.I /x\n")
        return checker.check(page, [self.source, self.script])

    def test_lines_the_programs_print_pass(self):
        for tag in [
            r"\fBServer: refused host \fIaddress\fB, port \fInumber\fB.\fR",
            r".B CAN write, frame dropped: \fIerror\fR",
            r"\fBSetting \fIkey\fB = \fIvalue\fB is outside \fIlow\fB..\fIhigh\fB: using its default \fIdefault\fR",
            r"\fBmodule \fIpath\fB did not load; trying again in \fIN\fB s\fR",
            r".B hub-start: no hub at all",
            r"\fBCommand \(dq\fIcommand\fB\(dq ended after its limit of \fIN\fB ms\fR",
            r".B Server: refused host 10.0.0.1, port 1.",  # an example of the line
        ]:
            with self.subTest(tag=tag):
                self.assertEqual(self.problems(tag), [])

    def test_lines_no_program_prints_fail(self):
        for tag in [
            r"\fBServer: refused host \fIaddress\fB, port \fIport\fB\fR",   # the full stop lost
            r"\fBServer: \fIwhat\fB host \fIaddress\fB, port \fInumber\fB.\fR",  # a word made a hole
            r".B CAN write failed",
            r".B anything",                                                # "%s" alone matches nothing
        ]:
            with self.subTest(tag=tag):
                self.assertEqual(len(self.problems(tag)), 1)

    def test_a_section_that_quotes_nothing_fails(self):
        self.assertEqual(len(self.problems(section=".SH DIAGNOSTICS")), 1)
        self.assertEqual(len(self.problems(r".B CAN write failed", section=".SH NOTES")), 1)


if __name__ == "__main__":
    unittest.main()

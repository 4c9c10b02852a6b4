#!/usr/bin/env python3
"""board-console against a hub that does not answer its handshake (a full backlog on loopback drops
the SYNs, as an unplugged host does): it keeps its --wait, and quits on `quit` or Ctrl-C meanwhile,
at a terminal and from a script."""
import os
import pty
import select
import signal
import socket
import subprocess
import time
import unittest

CONSOLE = os.environ["BOARD_CONSOLE"]


class SilentHub:
    """A port whose listener never takes another connection: connect() to it waits for minutes."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(4):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(c)
        time.sleep(0.2)

    def close(self):
        for c in self.fillers:
            c.close()
        self.listener.close()


def finish(proc, limit):
    """The exit status, or None when the process outlived `limit` seconds (it is then killed)."""
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


class ClosingHub(unittest.TestCase):
    def test_without_reconnect_the_plain_console_ends_with_the_link_and_connects_once(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(3)
        try:
            proc = subprocess.Popen([CONSOLE, "--plain", "--keepalive", "0", "127.0.0.1",
                                     str(listener.getsockname()[1])],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            conn, _ = listener.accept()
            conn.close()
            self.assertEqual(finish(proc, 3), 0, "the console outlived its link")
            listener.settimeout(0.5)
            with self.assertRaises(socket.timeout, msg="the console connected again"):
                listener.accept()[0].close()
        finally:
            listener.close()


class UnreachableHub(unittest.TestCase):
    def setUp(self):
        self.hub = SilentHub()

    def tearDown(self):
        self.hub.close()

    def args(self, *extra):
        return [CONSOLE, *extra, "127.0.0.1", str(self.hub.port)]

    def test_the_wait_bounds_the_first_connection(self):
        started = time.monotonic()
        proc = subprocess.Popen(self.args("--plain", "--wait", "1"), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        status = finish(proc, 6)
        self.assertEqual(status, 1, "still connecting long past --wait 1")
        self.assertLess(time.monotonic() - started, 4)
        self.assertIn(b"cannot connect to 127.0.0.1", proc.stderr.read())

    def test_quit_from_a_script_while_connecting(self):
        proc = subprocess.Popen(self.args("--plain", "--reconnect", "--wait", "60"), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        proc.stdin.write(b"quit\n")
        proc.stdin.flush()
        self.assertEqual(finish(proc, 3), 0, "quit was not heard while connecting")

    def test_quit_and_ctrl_c_at_a_terminal_while_connecting(self):
        for keys in (b"quit\r", b"\x03"):
            with self.subTest(keys=keys):
                pid, fd = pty.fork()
                if pid == 0:
                    os.environ["TERM"] = "xterm"
                    os.execv(CONSOLE, self.args("--reconnect", "--wait", "60"))
                try:
                    time.sleep(0.8)
                    os.write(fd, keys)
                    deadline = time.monotonic() + 3
                    ended = None
                    while time.monotonic() < deadline and ended is None:
                        # The screen must be drained or the console blocks on its own output.
                        if select.select([fd], [], [], 0.1)[0]:
                            try:
                                os.read(fd, 65536)
                            except OSError:
                                pass
                        done, status = os.waitpid(pid, os.WNOHANG)
                        if done:
                            ended = status
                    self.assertIsNotNone(ended, "the console did not end while connecting")
                    self.assertEqual(os.waitstatus_to_exitcode(ended), 0)
                finally:
                    if ended is None:
                        os.kill(pid, signal.SIGKILL)
                        os.waitpid(pid, 0)
                    os.close(fd)


if __name__ == "__main__":
    unittest.main()

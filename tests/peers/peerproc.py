"""Runs a peer as a child process for the peers' own tests: JSON commands to its stdin, its JSON
lines gathered by a thread, and waits for a line that matches."""

import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class PeerProcess:
    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, script)] + [str(a) for a in args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            try:
                record = json.loads(text)
            except ValueError:
                record = {"unparsed": text}
            with self.cond:
                self.lines.append(record)
                self.cond.notify_all()
        with self.cond:
            self.lines.append({"event": "exited"})
            self.cond.notify_all()

    def send(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()

    def wait_for(self, match, timeout=10.0, start=0):
        """The first line from index `start` on for which match(line) is true; fails after timeout."""
        deadline = time.monotonic() + timeout
        with self.cond:
            k = start
            while True:
                while k < len(self.lines):
                    if match(self.lines[k]):
                        return self.lines[k]
                    k += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no matching line within %.1f s; last lines: %s" %
                                         (timeout, json.dumps(self.lines[-8:])))
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def select(self, match, start=0):
        with self.cond:
            return [line for line in self.lines[start:] if match(line)]

    def event(self, name, timeout=10.0, start=0, **fields):
        return self.wait_for(lambda l: l.get("event") == name and
                             all(l.get(k) == v for k, v in fields.items()), timeout, start)

    def close(self):
        if self.proc.stdout.closed:
            return
        if self.proc.poll() is None:
            try:
                self.send(cmd="quit")
                self.proc.stdin.close()
            except (BrokenPipeError, ValueError, OSError):
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(2)
        errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        faults = [line for line in self.lines if line.get("event") == "peer fault"]
        if faults or "Traceback" in errors:
            raise AssertionError("the peer failed: %s %s" % (faults, errors))


def frames(lines, direction=None, function=None):
    """The frame records among lines (optionally of one direction and function)."""
    out = []
    for line in lines:
        frame = line.get("frame")
        if frame is None or "dir" not in line:
            continue
        if direction and line["dir"] != direction:
            continue
        if function and frame.get("function") != function:
            continue
        out.append(frame)
    return out

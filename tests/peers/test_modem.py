#!/usr/bin/env python3
"""A test exchange with AT modems (ITU-T V.250), for the driver's modem line tests.

One process plays several modems and the telephone exchange between them. Each modem is the master
side of a pseudo-terminal; the driver opens the slave side through a symbolic link that the test's
modem list names, as if it were the modem's serial port. Standard library only.

Driven through stdin, one command a line; answers and events go to stdout, one a line:

  modem NAME LINK           a new modem whose port is the symbolic link LINK   -> "ok modem NAME"
  number NAME DIGITS        calls whose dialled digits end in DIGITS reach NAME -> "ok number NAME"
  rate NAME BPS             the rate NAME reports in CONNECT (default 9600)     -> "ok rate NAME"
  script NAME RESULT        what a dial from NAME gets from now on:             -> "ok script NAME"
                            ring (the default: ring the dialled modem), connect BPS [HEX] (HEX:
                            octets of the far side sent right behind the result), busy,
                            nodialtone, nocarrier, noanswer, error, silence
  cut NAME                  the line of NAME (and of its partner in a call) is cut: a new pair,
                            the link points to it, then the old master closes  -> "cut NAME"
  send NAME HEX             octets to the driver on NAME (data mode only)       -> "ok send NAME"
  quit

Events:
  open NAME                 the driver opened the port of NAME
  hangup NAME COUNT         the driver closed it (COUNT: closes so far)
  cmd NAME TEXT             a command line the modem received (without the CR)
  ring NAME                 NAME rings (once per RING sent)
  connected NAME BPS        NAME went into data mode
  data NAME HEX             octets the driver sent on NAME in data mode (passed to the partner)
  nocarrier NAME            the call of NAME ended

V.250 behaviour used here: a command line starts with "AT" (either case) and ends with S3 (CR);
BS (S5) edits it; echo while E1; result codes verbose (V1: CR LF text CR LF) or numeric (V0:
code CR), none while Q1; S0=0 means no automatic answer; D dials (modifiers T P W , ! @ ; ignored
for the match), A answers, H hangs up, Z and &F reset; unknown commands give ERROR. In data mode
the modem passes octets through; the end of the call (the far side closes) gives NO CARRIER.
"""

import os
import select
import sys
import time
import tty

RESULT_CODES = {
    "OK": 0, "CONNECT": 1, "RING": 2, "NO CARRIER": 3, "ERROR": 4,
    "NO DIALTONE": 6, "BUSY": 7, "NO ANSWER": 8,
}
RING_PERIOD = 1.0      # seconds between RINGs of a call
RING_LIMIT = 30        # RINGs before the caller gets NO ANSWER
RESULT_DELAY = 0.2     # a scripted result comes this long after the dial


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Modem:
    def __init__(self, name, link):
        self.name = name
        self.link = link
        self.master = -1
        self.slave_path = ""
        self.open = False
        self.closes = 0
        self.rate = 9600
        self.script = ("ring",)
        self.numbers = []
        self.reset()
        self.new_pair()

    def reset(self):
        self.echo = True
        self.verbose = True
        self.quiet = False
        self.s0 = 0
        self.line = bytearray()
        self.state = "command"     # command, dialing, ringing (incoming), data
        self.partner = None
        self.pending = None        # (time, result) of a scripted dial
        self.next_ring = 0.0
        self.rings = 0

    def new_pair(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(master, False)
        old = self.master
        self.master = master
        self.slave_path = path
        temporary = self.link + ".new"
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        os.symlink(path, temporary)
        os.replace(temporary, self.link)
        if old >= 0:
            os.close(old)
        self.open = False

    # --- Output to the driver ---

    def write(self, data):
        if not self.open:
            return
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def result(self, text):
        if self.quiet:
            return
        if self.verbose:
            self.write(b"\r\n" + text.encode("ascii") + b"\r\n")
        else:
            code = RESULT_CODES.get(text.split(" ")[0] if not text.startswith("NO ") else text, 4)
            if text.startswith("CONNECT"):
                code = 1
            self.write(str(code).encode("ascii") + b"\r")

    # --- Input from the driver ---

    def on_input(self, data, exchange):
        if self.state == "data":
            out("data %s %s" % (self.name, data.hex()))
            if self.partner is not None:
                self.partner.write(data)
            return
        for value in data:
            if value == 13:                       # S3
                if self.echo:
                    self.write(b"\r")
                line = self.line.decode("latin-1")
                self.line = bytearray()
                self.on_command_line(line, exchange)
            elif value in (8, 127):               # S5
                if self.line:
                    self.line.pop()
            elif value == 10:
                pass
            else:
                if self.echo:
                    self.write(bytes([value]))
                self.line.append(value)

    def on_command_line(self, line, exchange):
        stripped = line.strip()
        if not stripped:
            return
        out("cmd %s %s" % (self.name, stripped))
        if stripped[:2].upper() != "AT":
            return                                # not a command line: ignored
        body = stripped[2:]
        i = 0
        while i < len(body):
            c = body[i].upper()
            i += 1
            if c == " ":
                continue
            if c == "D":
                self.dial(body[i:], exchange)
                return
            if c == "A":
                self.answer(exchange)
                return
            if c in "EVQHZ":
                digits = ""
                while i < len(body) and body[i].isdigit():
                    digits += body[i]
                    i += 1
                value = int(digits) if digits else 0
                if c == "E":
                    self.echo = value == 1
                elif c == "V":
                    self.verbose = value == 1
                elif c == "Q":
                    self.quiet = value == 1
                elif c == "H":
                    exchange.end_call(self, report=True)
                elif c == "Z":
                    self.echo, self.verbose, self.quiet, self.s0 = True, True, False, 0
                continue
            if c == "S":
                digits = ""
                while i < len(body) and body[i].isdigit():
                    digits += body[i]
                    i += 1
                if i < len(body) and body[i] == "=":
                    i += 1
                    value = ""
                    while i < len(body) and body[i].isdigit():
                        value += body[i]
                        i += 1
                    if digits == "0":
                        self.s0 = int(value or "0")
                    continue
                if i < len(body) and body[i] == "?":
                    i += 1
                    continue
                self.result("ERROR")
                return
            if c == "&":
                if i < len(body) and body[i].upper() in "CDFKW":
                    i += 1
                    while i < len(body) and body[i].isdigit():
                        i += 1
                    continue
                self.result("ERROR")
                return
            self.result("ERROR")
            return
        self.result("OK")

    def dial(self, text, exchange):
        digits = "".join(ch for ch in text.upper() if ch.isdigit() or ch in "ABCD*#")
        kind = self.script[0]
        self.state = "dialing"
        if kind == "ring":
            callee = exchange.find_number(digits, self)
            if callee is None:
                self.pending = (time.monotonic() + RESULT_DELAY, ("NO CARRIER",))
                return
            self.partner = callee
            callee.partner = self
            callee.state = "ringing"
            callee.rings = 0
            callee.next_ring = time.monotonic()
            return
        if kind == "silence":
            return
        results = {
            "connect": "CONNECT %s" % (self.script[1] if len(self.script) > 1 else self.rate),
            "busy": "BUSY", "nodialtone": "NO DIALTONE", "nocarrier": "NO CARRIER",
            "noanswer": "NO ANSWER", "error": "ERROR",
        }
        extra = b""
        if kind == "connect" and len(self.script) > 2:
            extra = bytes.fromhex(self.script[2])
        self.pending = (time.monotonic() + RESULT_DELAY, (results.get(kind, "ERROR"), extra))

    def answer(self, exchange):
        caller = self.partner
        if self.state != "ringing" or caller is None or caller.state != "dialing":
            self.result("NO CARRIER")
            self.state = "command"
            return
        self.state = "data"
        caller.state = "data"
        self.result("CONNECT %d" % self.rate)
        caller.result("CONNECT %d" % self.rate)
        out("connected %s %d" % (self.name, self.rate))
        out("connected %s %d" % (caller.name, self.rate))

    def tick(self, now, exchange):
        if self.pending is not None and now >= self.pending[0]:
            text = self.pending[1][0]
            extra = self.pending[1][1] if len(self.pending[1]) > 1 else b""
            self.pending = None
            if extra and self.verbose and not self.quiet:
                # One write: the far side's first octets come in the same read as the result.
                self.write(b"\r\n" + text.encode("ascii") + b"\r\n" + extra)
            else:
                self.result(text)
            if text.startswith("CONNECT"):
                self.state = "data"
                out("connected %s %s" % (self.name, text[8:] or self.rate))
            else:
                self.state = "command"
        if self.state == "ringing" and now >= self.next_ring:
            caller = self.partner
            if caller is None or caller.state != "dialing":
                self.state = "command"
                self.partner = None
                return
            if self.rings >= RING_LIMIT:
                caller.result("NO ANSWER")
                caller.state = "command"
                caller.partner = None
                self.state = "command"
                self.partner = None
                return
            self.rings += 1
            self.next_ring = now + RING_PERIOD
            self.result("RING")
            out("ring %s" % self.name)


class Exchange:
    def __init__(self):
        self.modems = {}

    def find_number(self, digits, caller):
        for modem in self.modems.values():
            if modem is caller:
                continue
            for number in modem.numbers:
                if digits.endswith(number) and number:
                    return modem
        return None

    def end_call(self, modem, report):
        """modem's side of a call ends; the partner hears NO CARRIER and its line is cut (a pseudo-
        terminal has no DCD line: the cut is how its carrier goes away)."""
        partner = modem.partner
        was_call = modem.state in ("data", "dialing", "ringing")
        modem.state = "command"
        modem.partner = None
        modem.pending = None
        if report and was_call:
            out("nocarrier %s" % modem.name)
        if partner is not None:
            partner.partner = None
            if partner.state == "data":
                partner.result("NO CARRIER")
                partner.state = "command"
                out("nocarrier %s" % partner.name)
                self.cut(partner)
            else:
                partner.state = "command"

    def cut(self, modem):
        partner = modem.partner
        modem.reset()
        modem.new_pair()
        out("cut %s" % modem.name)
        if partner is not None:
            partner.partner = None
            if partner.state == "data":
                partner.reset()
                partner.new_pair()
                out("cut %s" % partner.name)
            else:
                partner.state = "command"

    def command(self, words):
        if not words:
            return True
        verb = words[0]
        if verb == "quit":
            return False
        try:
            if verb == "modem":
                self.modems[words[1]] = Modem(words[1], words[2])
                out("ok modem %s" % words[1])
            elif verb == "number":
                self.modems[words[1]].numbers.append(words[2])
                out("ok number %s" % words[1])
            elif verb == "rate":
                self.modems[words[1]].rate = int(words[2])
                out("ok rate %s" % words[1])
            elif verb == "script":
                self.modems[words[1]].script = tuple(words[2:]) or ("ring",)
                out("ok script %s" % words[1])
            elif verb == "cut":
                self.cut(self.modems[words[1]])
            elif verb == "send":
                modem = self.modems[words[1]]
                modem.write(bytes.fromhex(words[2]))
                out("ok send %s" % words[1])
            else:
                out("error unknown command %s" % verb)
        except (KeyError, IndexError, ValueError, OSError) as problem:
            out("error %s: %s" % (verb, problem))
        return True

    def poll_ports(self):
        """Opens and closes of the slave sides: a master shows POLLHUP while no slave is open."""
        for modem in list(self.modems.values()):
            probe = select.poll()
            probe.register(modem.master, select.POLLIN)
            events = probe.poll(0)
            hung_up = any(flags & select.POLLHUP for _, flags in events)
            if not modem.open and not hung_up:
                modem.open = True
                out("open %s" % modem.name)
            elif modem.open and hung_up:
                self.drain(modem)
                modem.open = False
                modem.closes += 1
                out("hangup %s %d" % (modem.name, modem.closes))
                self.end_call(modem, report=False)
                modem.reset()

    def drain(self, modem):
        while True:
            try:
                data = os.read(modem.master, 4096)
            except OSError:
                return
            if not data:
                return
            modem.on_input(data, self)

    def run(self):
        stdin = sys.stdin.fileno()
        os.set_blocking(stdin, False)
        pending = b""
        running = True
        while running:
            self.poll_ports()
            waiting = select.poll()
            waiting.register(stdin, select.POLLIN)
            by_fd = {}
            for modem in self.modems.values():
                if modem.open:
                    waiting.register(modem.master, select.POLLIN)
                    by_fd[modem.master] = modem
            for fd, flags in waiting.poll(20):
                if fd == stdin:
                    try:
                        chunk = os.read(stdin, 4096)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        running = False
                        break
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        if not self.command(line.decode("utf-8", "replace").split()):
                            running = False
                            break
                elif fd in by_fd and flags & select.POLLIN:
                    modem = by_fd[fd]
                    try:
                        data = os.read(fd, 4096)
                    except OSError:
                        continue
                    if data:
                        modem.on_input(data, self)
            now = time.monotonic()
            for modem in list(self.modems.values()):
                modem.tick(now, self)
        for modem in self.modems.values():
            try:
                os.unlink(modem.link)
            except OSError:
                pass


if __name__ == "__main__":
    Exchange().run()

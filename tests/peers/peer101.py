#!/usr/bin/env python3
"""An independent IEC 60870-5-101 (and -102) station for tests, written from IEC 60870-5-1, -2, -101
and -102 on top of iec60870.py.

Roles (--role):
  controlled   the controlled station: secondary of unbalanced transmission (several link
               addresses on one line), or both primary and secondary of balanced transmission.
  controlling  the controlling station: primary of unbalanced transmission (reset, status, class
               polls with FCB, repeats on its time-out, commands), or both halves of balanced.

Line (one of): --pty (a pseudo-terminal pair of its own: set raw, slave end kept open, path
printed), --listen PORT (TCP on 127.0.0.1, 0 for any port, printed; "101 over TCP"), --connect
HOST:PORT, --device PATH.

stdin takes one JSON command per line, stdout gives one JSON line per frame and per event.
See docs/test-peers.md. Standard library only.
"""

import argparse
import collections
import heapq
import json
import os
import select
import socket
import sys
import termios
import time
import traceback
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import iec60870 as iec  # noqa: E402
import meter102  # noqa: E402

# Function codes of IEC 60870-5-2 as IEC 60870-5-101 uses them.
PRM_FUNCTIONS = {0: "RESET_LINK", 1: "RESET_USER", 2: "TEST_LINK", 3: "USER_DATA_CONFIRM",
                 4: "USER_DATA_NO_REPLY", 8: "REQ_ACCESS", 9: "REQ_STATUS", 10: "REQ_CLASS1",
                 11: "REQ_CLASS2"}
SEC_FUNCTIONS = {0: "ACK", 1: "NACK", 8: "USER_DATA", 9: "NO_DATA", 11: "STATUS",
                 14: "LINK_NOT_FUNCTIONING", 15: "LINK_NOT_IMPLEMENTED"}
FC_RESET_LINK, FC_RESET_USER, FC_TEST_LINK, FC_USER_DATA, FC_USER_DATA_NO_REPLY = 0, 1, 2, 3, 4
FC_REQ_ACCESS, FC_REQ_STATUS, FC_REQ_CLASS1, FC_REQ_CLASS2 = 8, 9, 10, 11
FC_ACK, FC_NACK, FC_RESP_DATA, FC_RESP_NO_DATA, FC_RESP_STATUS = 0, 1, 8, 9, 11
# Frames a primary sends with FCV = 1 (their FCB alternates).
FCV_FUNCTIONS = (FC_TEST_LINK, FC_USER_DATA, FC_REQ_CLASS1, FC_REQ_CLASS2)
# Which secondary functions answer which primary function.
ANSWERS = {FC_RESET_LINK: (FC_ACK, FC_NACK), FC_RESET_USER: (FC_ACK, FC_NACK),
           FC_TEST_LINK: (FC_ACK, FC_NACK), FC_USER_DATA: (FC_ACK, FC_NACK),
           FC_REQ_ACCESS: (FC_RESP_STATUS, 14, 15), FC_REQ_STATUS: (FC_RESP_STATUS, 14, 15),
           FC_REQ_CLASS1: (FC_RESP_DATA, FC_RESP_NO_DATA), FC_REQ_CLASS2: (FC_RESP_DATA, FC_RESP_NO_DATA)}

# Causes of transmission.
COT_SPONT, COT_INIT, COT_REQ, COT_ACT, COT_ACTCON, COT_DEACT, COT_DEACTCON, COT_ACTTERM = 3, 4, 5, 6, 7, 8, 9, 10
COT_INROGEN = 20
COT_UNKNOWN_TYPE, COT_UNKNOWN_CAUSE, COT_UNKNOWN_CA, COT_UNKNOWN_IOA = 44, 45, 46, 47

# Type ids the stations answer.
C_SC_NA_1, C_DC_NA_1, C_RC_NA_1, C_SE_NA_1, C_SE_NB_1, C_SE_NC_1, C_BO_NA_1 = 45, 46, 47, 48, 49, 50, 51
C_IC_NA_1, C_CS_NA_1, C_RP_NA_1 = 100, 103, 105
C_CI_NA_1, M_IT_NA_1 = 101, 15
COT_REQCOGEN = 37   # requested by general counter interrogation; 38 to 41 for groups 1 to 4
C_TS_NA_1, C_TS_TA_1 = 104, 107
M_EI_NA_1 = 70
# 102: reads answered with data of their own type, and record requests confirmed by an echo.
C_RD_NA_2, C_TI_NA_2 = 100, 103
P_MP_NA_2, M_TI_TA_2 = 71, 72
ECHO_REQUESTS_102 = (101, 104, 108, 112, 116)
TOTALS_OF_102 = {104: 2, 108: 5, 112: 8, 116: 11}   # request type -> type of its integrated totals
LAST_RECORD_REQUEST_102 = 123


def function_name(frame):
    if frame.get("frame") == "single":
        return "E5" if frame.get("char") == iec.SINGLE_ACK else "A2"
    if frame.get("frame") not in ("fixed", "variable"):
        return None
    table = PRM_FUNCTIONS if frame["prm"] else SEC_FUNCTIONS
    return table.get(frame["fc"], "FC%d" % frame["fc"])


# ---------------------------------------------------------------------------------------------
# Output, timers, the line
# ---------------------------------------------------------------------------------------------

class Output:
    """One JSON object per line on stdout, flushed at once."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stdout

    def __call__(self, record):
        record.setdefault("t", round(time.time(), 6))
        try:
            self.stream.write(json.dumps(record, sort_keys=True) + "\n")
            self.stream.flush()
        except (BrokenPipeError, ValueError):
            pass


class Timers:
    """One-shot timers on the monotonic clock; a handle cancels."""

    def __init__(self):
        self.heap = []
        self.seq = 0
        self.cancelled = set()

    def after(self, seconds, callback):
        self.seq += 1
        heapq.heappush(self.heap, (time.monotonic() + max(0.0, seconds), self.seq, callback))
        return self.seq

    def cancel(self, handle):
        if handle:
            self.cancelled.add(handle)

    def next_wait(self, default=0.5):
        while self.heap and self.heap[0][1] in self.cancelled:
            self.cancelled.discard(heapq.heappop(self.heap)[1])
        if not self.heap:
            return default
        return max(0.0, min(default, self.heap[0][0] - time.monotonic()))

    def run_due(self):
        now = time.monotonic()
        while self.heap and self.heap[0][0] <= now:
            _, handle, callback = heapq.heappop(self.heap)
            if handle in self.cancelled:
                self.cancelled.discard(handle)
                continue
            callback()


class Line:
    """The line: a pty master, a serial device, or a TCP connection (listening or connecting).
    Reports what it becomes; `fds` lists what to wait on; `read` gives octets or None when the
    connection ended."""

    def __init__(self, args, out):
        self.out = out
        self.server = None
        self.sock = None
        self.fd = None
        self.keep = None
        self.connect_to = None
        if args.pty:
            master, slave = os.openpty()
            tty.setraw(master)
            tty.setraw(slave)
            self.fd, self.keep = master, slave
            out({"event": "pty", "path": os.ttyname(slave)})
        elif args.listen is not None:
            self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.server.bind(("127.0.0.1", args.listen))
            self.server.listen(1)
            out({"event": "listening", "port": self.server.getsockname()[1]})
        elif args.connect:
            host, _, port = args.connect.rpartition(":")
            self.connect_to = (host or "127.0.0.1", int(port))
            self._connect(args.connect_timeout)
        elif args.device:
            self.fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
            if os.isatty(self.fd):
                tty.setraw(self.fd)
            out({"event": "device", "path": args.device})
        else:
            raise SystemExit("a line is needed: --pty, --listen, --connect or --device")

    def _connect(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(self.connect_to, timeout=timeout)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(None)
        self.out({"event": "connected", "peer": "%s:%d" % self.connect_to})

    @property
    def connected(self):
        return self.fd is not None or self.sock is not None

    def fds(self):
        out = []
        if self.server is not None:
            out.append(self.server)
        if self.sock is not None:
            out.append(self.sock)
        if self.fd is not None:
            out.append(self.fd)
        return out

    def accept(self):
        sock, peer = self.server.accept()
        if self.sock is not None:
            self.out({"event": "refused", "peer": "%s:%d" % peer})
            sock.close()
            return False
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = sock
        self.out({"event": "connected", "peer": "%s:%d" % peer})
        return True

    def read(self):
        try:
            data = self.sock.recv(4096) if self.sock is not None else os.read(self.fd, 4096)
        except OSError:
            data = b""
        if data:
            return data
        self.drop("closed by the other side")
        return None

    def write(self, octets):
        if not self.connected:
            self.out({"event": "not sent", "hex": iec.to_hex(octets), "reason": "no connection"})
            return False
        try:
            if self.sock is not None:
                self.sock.sendall(octets)
            else:
                os.write(self.fd, octets)
            return True
        except OSError as error:
            self.drop(str(error))
            return False

    def discard_unread(self):
        """On our own pty: octets written to the other side that it has not read (it may not have
        opened the line yet) are dropped, so a repeat does not pile up behind stale requests."""
        if self.keep is not None:
            termios.tcflush(self.keep, termios.TCIFLUSH)

    def drop(self, reason):
        if self.sock is not None:
            try:
                self.sock.close()
            except OSError:
                pass
            self.sock = None
            self.out({"event": "disconnected", "reason": reason})
        elif self.fd is not None and self.keep is None:
            # a device that went away; a pty keeps its slave end, so it never ends
            os.close(self.fd)
            self.fd = None
            self.out({"event": "disconnected", "reason": reason})


class Stdin:
    """JSON commands, one per line, read without blocking."""

    def __init__(self):
        self.fd = sys.stdin.fileno()
        self.pending = b""
        self.closed = False

    def read_commands(self):
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            lines, self.pending = [self.pending], b""
        else:
            self.pending += chunk
            *lines, self.pending = self.pending.split(b"\n")
        out = []
        for line in lines:
            line = line.strip()
            if line:
                try:
                    out.append(json.loads(line))
                except ValueError as error:
                    out.append({"cmd": "?", "error": "not JSON: %s" % error})
        return out


# ---------------------------------------------------------------------------------------------
# The application: points, events and the answers to commands (shared with peer104)
# ---------------------------------------------------------------------------------------------

def shorthand_asdu(cmd, default_ca):
    """An ASDU from a command: "asdu" as the fields of iec60870, or a shorthand
    "sp" {ioa, value[, cause]}, "me" {ioa, value[, cause]}, "ei" {coi}."""
    if "asdu" in cmd:
        asdu = dict(cmd["asdu"])
        asdu.setdefault("ca", default_ca)
        return asdu
    kind = cmd["cmd"]
    cause = int(cmd.get("cause", COT_SPONT))
    if kind == "sp":
        return {"type": "M_SP_NA_1", "cause": cause, "ca": cmd.get("ca", default_ca), "objects": [
            {"ioa": int(cmd["ioa"]), "SIQ": {"spi": int(bool(cmd.get("value", 1))), "iv": int(cmd.get("iv", 0))}}]}
    if kind == "me":
        return {"type": "M_ME_NC_1", "cause": cause, "ca": cmd.get("ca", default_ca), "objects": [
            {"ioa": int(cmd["ioa"]), "R32": float(cmd.get("value", 0.0)), "QDS": {"iv": int(cmd.get("iv", 0))}}]}
    if kind == "ei":
        return {"type": "M_EI_NA_1", "cause": COT_INIT, "ca": cmd.get("ca", default_ca), "objects": [
            {"ioa": 0, "COI": {"cause": int(cmd.get("coi", 0)), "bs": int(cmd.get("bs", 0))}}]}
    raise ValueError("no ASDU in command %s" % kind)


class Application:
    """A controlled station's application: the points it reports at interrogation, and the
    answers to commands. `options` is a dict read at each command (so a "set" changes it):
      answer       "actcon" (default), "neg" (ACTCON with P/N = 1, cause 0x47), "none"
      actterm      "apart" (default: after actterm_delay), "together" (right behind the ACTCON),
                   "none"
      actterm_delay seconds (default 0.05)
      test_echo    test commands C_TS_NA_1 / C_TS_TA_1 (101 and 104 tables): "right" (default: the
                   mirror with ACTCON), "wrong" (the pattern or counter changed), "none"
    `send(asdu, delay)` queues an answer (the link decides how it leaves)."""

    def __init__(self, out, options, table="101"):
        self.out = out
        self.options = options
        self.table = table
        self.points = collections.OrderedDict()   # ioa -> object of the last event (for interrogation)
        self.types = {}                            # ioa -> type name

    def remember(self, asdu):
        for obj in asdu.get("objects", []):
            if "ioa" in obj and asdu.get("type") in ("M_SP_NA_1", "M_ME_NC_1", 1, 13):
                self.points[obj["ioa"]] = obj
                self.types[obj["ioa"]] = asdu["type"]

    def opt(self, key, default=None):
        return self.options.get(key, default)

    def handle(self, asdu, send, ca_ok=True):
        """Answers one ASDU received from the controlling station; True when it was a command."""
        if "error" in asdu:
            self.out({"event": "bad asdu", "asdu": asdu})
            return False
        type_id, cause = asdu["type"], asdu["cause"]
        objects = asdu.get("objects", [])
        first = objects[0] if objects else {}
        self.out({"event": "command", "type": type_id, "name": asdu.get("name"), "cause": cause,
                  "ca": asdu.get("ca"), "ioa": first.get("ioa"), "objects": objects,
                  "se": _select_bit(first), "ra": asdu.get("ra")})
        if self.table == "ziv" and meter102.handle(self, asdu, send, getattr(self, "ioa_octets", 1)) is not None:
            return True
        if self.table in ("102", "ziv"):
            return self._handle_102(asdu, send)
        mirror = {k: asdu[k] for k in ("type", "sq", "ca", "oa") if k in asdu}
        mirror["objects"] = objects

        def answer(c, negative=False, delay=0.0):
            send(dict(mirror, cause=c, pn=int(negative)), delay)

        if not ca_ok:
            answer(COT_UNKNOWN_CA, True)
            return True
        if type_id in (C_TS_NA_1, C_TS_TA_1) and cause == COT_ACT:
            echo = self.opt("test_echo", "right")
            if echo == "none":
                return True
            if echo == "wrong":
                mirror["objects"] = [_wrong_echo(obj) for obj in objects]
            answer(COT_ACTCON)
            return True
        if type_id not in (C_SC_NA_1, C_DC_NA_1, C_RC_NA_1, C_SE_NA_1, C_SE_NB_1, C_SE_NC_1, C_BO_NA_1,
                           C_IC_NA_1, C_CS_NA_1, C_RP_NA_1, C_CI_NA_1, 58, 59, 60, 61, 62, 63, 64):
            answer(COT_UNKNOWN_TYPE, True)
            return True
        if type_id == C_CS_NA_1 and cause == COT_ACT:
            self._clock(first)
        if cause not in (COT_ACT, COT_DEACT) or (cause == COT_DEACT and type_id in (C_CS_NA_1, C_RP_NA_1,
                                                                                     C_CI_NA_1)):
            answer(COT_UNKNOWN_CAUSE, True)
            return True
        mode = self.opt("answer", "actcon")
        if mode == "none":
            return True
        if mode == "neg":
            answer(COT_ACTCON if cause == COT_ACT else COT_DEACTCON, True)
            return True
        if cause == COT_DEACT:
            answer(COT_DEACTCON)
            return True
        answer(COT_ACTCON)
        if type_id == C_IC_NA_1:
            self._interrogation(asdu, send)
            answer(COT_ACTTERM)
            return True
        if type_id == C_CI_NA_1:
            self._counters(asdu, first, send)
            answer(COT_ACTTERM)
            return True
        if type_id in (C_CS_NA_1, C_RP_NA_1) or _select_bit(first) == 1:
            return True   # clock synchronisation and reset process end with the ACTCON; so does a select
        term = self.opt("actterm", "apart")
        if term == "together":
            answer(COT_ACTTERM)
        elif term == "apart":
            answer(COT_ACTTERM, delay=float(self.opt("actterm_delay", 0.05)))
        return True

    def _interrogation(self, asdu, send):
        for ioa, obj in self.points.items():
            send({"type": self.types[ioa], "cause": COT_INROGEN, "ca": asdu.get("ca"), "oa": asdu.get("oa", 0),
                  "objects": [obj]}, 0.0)

    def _counters(self, asdu, first, send):
        """The counters of a counter interrogation (option "counters": [{"ioa", "counter"}]), cause 37
        for a general request (RQT 5), 38 to 41 for groups 1 to 4, whatever the freeze bits say."""
        rqt = (first.get("QCC") or {}).get("rqt", 5)
        cause = COT_REQCOGEN + (rqt if 1 <= rqt <= 4 else 0)
        self.out({"event": "counter interrogation", "rqt": rqt, "frz": (first.get("QCC") or {}).get("frz", 0)})
        for c in self.opt("counters", [{"ioa": 1, "counter": 1234}]):
            send({"type": M_IT_NA_1, "cause": cause, "ca": asdu.get("ca"), "oa": asdu.get("oa", 0),
                  "objects": [{"ioa": int(c.get("ioa", 1)), "BCR": {"counter": int(c.get("counter", 0)),
                                                                    "sq": int(c.get("sq", 0))}}]}, 0.0)

    def _clock(self, first):
        """Logs the time of a clock synchronisation beside the peer's own local time."""
        t = first.get("CP56Time2a") or {}
        local = time.time()
        event = {"event": "clock", "received": t.get("text"), "su": t.get("su"), "iv": t.get("iv"),
                 "local": time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(local)) + ".%03d" % int(local % 1 * 1000)}
        try:
            stamp = time.mktime((2000 + t["year"] if t["year"] < 70 else 1900 + t["year"], t["month"], t["day"],
                                 t["hour"], t["minute"], t["ms"] // 1000, 0, 0, -1)) + (t["ms"] % 1000) / 1000.0
            event["offset"] = round(stamp - local, 3)
        except (KeyError, OverflowError, ValueError):
            event["offset"] = None
        self.out(event)

    def _handle_102(self, asdu, send):
        type_id = asdu["type"]
        head = {"ca": asdu.get("ca"), "ra": asdu.get("ra", 0)}
        if type_id == C_RD_NA_2:
            send(dict(head, type=P_MP_NA_2, cause=COT_REQ, objects=[
                {"PRODINFO": self.opt("product", {"manufacturer": 1, "product": 0x01020304})}]), 0.0)
        elif type_id == C_TI_NA_2:
            now = time.localtime()
            send(dict(head, type=M_TI_TA_2, cause=COT_REQ, objects=[
                {"CP56Time2b": {"text": time.strftime("%Y-%m-%d %H:%M:%S.000", now)}}]), 0.0)
        elif type_id in ECHO_REQUESTS_102 or asdu.get("count") == 0:
            # a record request with VSQ 0 is confirmed by its echo without objects
            echo = dict(head, type=type_id, sq=0, count=0, objects=[])
            send(dict(echo, cause=COT_ACTCON), 0.0)
            totals = TOTALS_OF_102.get(type_id)
            if totals is not None:
                send(dict(head, type=totals, cause=COT_REQ, objects=[
                    {"ioa": int(t.get("ioa", 1)), _totals_key(totals): {"counter": int(t.get("counter", 0))}}
                    for t in self.opt("totals", [{"ioa": 1, "counter": 1234}])],
                    time={"text": time.strftime("%Y-%m-%d %H:%M", time.localtime())}), 0.0)
            send(dict(echo, cause=COT_ACTTERM), 0.0)
        elif C_RD_NA_2 < type_id <= LAST_RECORD_REQUEST_102:
            # a record request with objects (VSQ 1): confirmed and terminated by its mirror
            mirror = dict(head, type=type_id, sq=asdu.get("sq", 0), objects=asdu.get("objects", []))
            mode = self.opt("answer", "actcon")
            if mode != "none":
                send(dict(mirror, cause=COT_ACTCON, pn=int(mode == "neg")), 0.0)
            term = self.opt("actterm", "apart")
            if mode == "actcon" and term == "together":
                send(dict(mirror, cause=COT_ACTTERM), 0.0)
            elif mode == "actcon" and term == "apart":
                send(dict(mirror, cause=COT_ACTTERM), float(self.opt("actterm_delay", 0.05)))
        else:
            send(dict(head, type=type_id, sq=0, count=0, objects=[], cause=COT_UNKNOWN_TYPE, pn=1), 0.0)
        return True


def _wrong_echo(obj):
    """A test command's object with its fixed test pattern or its counter changed."""
    wrong = dict(obj)
    if "FBP" in wrong:
        wrong["FBP"] = int(wrong["FBP"]) ^ 0xFFFF
    if "TSC" in wrong:
        wrong["TSC"] = (int(wrong["TSC"]) + 1) & 0xFFFF
    return wrong


def _select_bit(obj):
    for key in ("SCO", "DCO", "RCO", "QOS"):
        if key in obj and isinstance(obj[key], dict):
            return obj[key].get("se", 0)
    return None


def _totals_key(type_id):
    return {2: "IT4", 5: "IT4", 8: "IT4", 11: "IT4"}.get(type_id, "IT4")


# ---------------------------------------------------------------------------------------------
# Link stations
# ---------------------------------------------------------------------------------------------

class Peer:
    """Common to all links: the line, the frame decoder, the pcap, the frame report, the
    one-shot misbehaviours and the per-address options."""

    def __init__(self, args, out, line, timers):
        self.args = args
        self.out = out
        self.line = line
        self.timers = timers
        self.profile = {"102": iec.profile_102, "1001": iec.profile_ziv}.get(args.profile, iec.profile_101)()
        for name, attr in (("link", "link_octets"), ("cot", "cot_octets"), ("ca", "ca_octets"), ("ioa", "ioa_octets")):
            value = getattr(args, name)
            if value is not None:
                setattr(self.profile, attr, value)
        self.splitter = iec.StreamSplitter(self.profile)
        self.pcap = iec.PcapWriter(args.pcap, server_port=args.pcap_port) if args.pcap else None
        self.options = {"*": {}}       # "*" and per link address
        self.next_do = []              # one-shot misbehaviours: dicts with do, address, count
        self.quiet_until = 0.0
        self.controlling = args.role == "controlling"
        self.dir_bit = 1 if (self.controlling and args.mode == "balanced") else 0

    # options -----------------------------------------------------------------------------
    def opt(self, address, key, default=None):
        per = self.options.get(str(address), {})
        if key in per:
            return per[key]
        return self.options["*"].get(key, default)

    def set_options(self, cmd):
        target = str(cmd["address"]) if "address" in cmd else "*"
        values = {k: v for k, v in cmd.items() if k not in ("cmd", "address", "t")}
        self.options.setdefault(target, {}).update(values)

    def take_next(self, address):
        """The one-shot misbehaviour due for this address's next frame, if any."""
        for item in self.next_do:
            if item.get("address") in (None, address):
                item["count"] = int(item.get("count", 1)) - 1
                if item["count"] <= 0:
                    self.next_do.remove(item)
                return item
        return None

    # frames ------------------------------------------------------------------------------
    def record(self, direction, octets, frame):
        report = dict(frame)
        name = function_name(frame)
        if name:
            report["function"] = name
        self.out({"dir": direction, "hex": iec.to_hex(octets), "frame": report})
        if self.pcap and frame.get("frame") != "invalid":
            towards_server = (direction == "tx") == self.controlling
            self.pcap.add("c2s" if towards_server else "s2c", octets, time.time())

    def send_octets(self, octets, report=True):
        if self.line.write(octets) and report:
            self.record("tx", octets, iec.decode_frame(octets, self.profile))

    def send_raw(self, octets, why):
        """Octets that are no frame (noise, a broken checksum): reported, kept out of the pcap."""
        if self.line.write(octets):
            self.out({"dir": "tx", "hex": iec.to_hex(octets), "noise": why})

    def encode(self, prm, fc, address, bit5=0, bit4=0, asdu=None):
        frame = {"frame": "variable" if asdu is not None else "fixed", "prm": prm, "fc": fc, "address": address,
                 "dir": self.dir_bit}
        if prm:
            frame.update(fcb=bit5, fcv=bit4)
        else:
            frame.update(acd=bit5, dfc=bit4)
        if asdu is not None:
            frame["asdu"] = asdu
        return iec.encode_frame(frame, self.profile)

    def on_octets(self, data):
        for kind, octets in self.splitter.feed(data):
            if kind != "frame":
                self.out({"dir": "rx", "hex": iec.to_hex(octets), "noise": kind})
                continue
            frame = iec.decode_frame(octets, self.profile)
            self.record("rx", octets, frame)
            if frame.get("frame") == "invalid":
                continue
            if time.monotonic() < self.quiet_until:
                continue
            self.on_frame(frame)

    def on_frame(self, frame):
        raise NotImplementedError

    def on_connected(self):
        pass

    # commands common to every role -------------------------------------------------------
    def command(self, cmd):
        kind = cmd.get("cmd")
        if kind == "set":
            self.set_options(cmd)
        elif kind == "next":
            self.next_do.append(dict(cmd))
        elif kind == "garbage":
            self.send_raw(iec.from_hex(cmd.get("hex", "00 FF 55 AA 13 37")), "garbage")
        elif kind == "send":
            frame = cmd["frame"]
            self.send_octets(iec.encode_frame(frame, self.profile))
        elif kind == "silence":
            self.quiet_until = time.monotonic() + float(cmd.get("seconds", 1.0))
        elif kind == "ping":
            self.out({"event": "pong", "id": cmd.get("id")})
        elif kind == "?":
            self.out({"event": "error", "error": cmd.get("error")})
        else:
            return False
        return True


def _wrong_address(address, octets):
    return address ^ (0x80 if octets == 1 else 0x8000) if octets else address


class ControlledUnbalanced(Peer):
    """The secondary station of unbalanced transmission, for one or more link addresses."""

    class Station:
        def __init__(self, address, ca):
            self.address = address
            self.ca = ca
            self.class1 = collections.deque()
            self.class2 = collections.deque()
            self.last_fcb = None
            self.last_answer = None
            self.was_reset = False

    def __init__(self, args, out, line, timers):
        super().__init__(args, out, line, timers)
        self.stations = collections.OrderedDict()
        for address in args.addresses:
            ca = address if args.common_address is None else args.common_address
            self.stations[address] = self.Station(address, ca)
        self.apps = {a: Application(out, _Merged(self.options, a), self.profile.table) for a in self.stations}
        for app in self.apps.values():
            app.ioa_octets = self.profile.ioa_octets
        if getattr(args, "password", None) is not None:
            self.options["*"]["password"] = args.password

    def broadcast(self, address):
        n = self.profile.link_octets
        return n and address == (0xFF if n == 1 else 0xFFFF)

    def station_of(self, cmd):
        address = int(cmd.get("address", next(iter(self.stations))))
        if address not in self.stations:
            raise ValueError("no station with link address %d" % address)
        return self.stations[address]

    def command(self, cmd):
        if super().command(cmd):
            return True
        kind = cmd.get("cmd")
        if kind in ("sp", "me", "ei", "event"):
            station = self.station_of(cmd)
            asdu = shorthand_asdu(cmd, station.ca)
            self.apps[station.address].remember(asdu)
            cls = int(cmd.get("class", 1 if kind == "ei" else self.args.event_class))
            for _ in range(int(cmd.get("count", 1))):
                (station.class1 if cls == 1 else station.class2).append(asdu)
            self.out({"event": "queued", "address": station.address, "class": cls, "type": asdu["type"],
                      "count": int(cmd.get("count", 1))})
        elif kind == "overheard":
            # plays another controlling station on the line: its request, then our answer
            station = self.station_of(cmd)
            fc = _function_code(cmd.get("function", "REQ_CLASS2"))
            fcv = fc in FCV_FUNCTIONS
            fcb = 1 - (station.last_fcb or 0) if fcv else 0
            octets = self.encode(1, fc, station.address, fcb, 1 if fcv else 0)
            self.send_octets(octets)
            self.on_frame(iec.decode_frame(octets, self.profile))
        elif kind == "clear":
            station = self.station_of(cmd)
            station.class1.clear()
            station.class2.clear()
        else:
            return False
        return True

    def on_frame(self, frame):
        if frame["frame"] == "single" or frame["prm"] != 1:
            self.out({"event": "ignored", "why": "not a primary frame"})
            return
        if frame["dir"]:
            self.out({"event": "check", "ok": False, "error": "DIR = 1 (reserved in unbalanced transmission)"})
        address = frame.get("address", 0)
        if self.broadcast(address):
            if frame["fc"] == FC_USER_DATA_NO_REPLY and "asdu" in frame:
                for station in self.stations.values():
                    self.apps[station.address].handle(frame["asdu"], self._queue_to(station))
            return
        station = self.stations.get(address)
        if station is None:
            return   # another station's frame on a shared line
        if self.opt(address, "silent") or self.opt("*", "silent_all"):
            self.out({"event": "silent", "address": address})
            return
        fc = frame["fc"]
        fcv = frame["fcv"] and fc in FCV_FUNCTIONS
        if fcv and station.last_answer is not None and frame["fcb"] == station.last_fcb:
            self.out({"event": "repeat", "address": address, "fcb": frame["fcb"]})
            self._emit(station, station.last_answer, None)
            return
        if fcv and station.last_fcb is None and frame["fcb"] == 0 and station.was_reset:
            self.out({"event": "fcb error", "address": address, "why": "first FCB after a reset is 1"})
        if frame["fcv"] != (fc in FCV_FUNCTIONS):
            self.out({"event": "fcv error", "address": address, "fc": fc, "fcv": frame["fcv"]})
        answer = self._answer(station, frame)
        if fcv:
            station.last_fcb = frame["fcb"]
            station.last_answer = answer
        if answer is not None:
            self._emit(station, answer, frame)

    def _acd(self, station):
        return 1 if (station.class1 or self.opt(station.address, "acd_always")) else 0

    def _answer(self, station, frame):
        """The answer as ("fixed", fc) / ("data", asdu) / ("e5",); ACD is set when it is sent."""
        fc = frame["fc"]
        address = station.address
        nack = self.opt(address, "nack")
        if fc == FC_RESET_LINK:
            station.last_fcb, station.last_answer, station.was_reset = None, None, True
            self.out({"event": "reset of link", "address": address})
            if self.args.ei_on_reset and not nack:
                station.class1.append(shorthand_asdu({"cmd": "ei", "coi": 2}, station.ca))
            return self._ack(station, nack)
        if fc == FC_RESET_USER:
            station.class1.clear()
            station.class2.clear()
            self.out({"event": "reset of user process", "address": address})
            return self._ack(station, nack)
        if fc == FC_USER_DATA:
            if nack:
                return ("fixed", FC_NACK)
            if "asdu" in frame:
                ca_ok = frame["asdu"].get("ca") in (station.ca, 0xFF, 0xFFFF)
                self.apps[address].handle(frame["asdu"], self._queue_to(station), ca_ok)
            return self._ack(station, False)
        if fc == FC_USER_DATA_NO_REPLY:
            if "asdu" in frame:
                ca_ok = frame["asdu"].get("ca") in (station.ca, 0xFF, 0xFFFF)
                self.apps[address].handle(frame["asdu"], self._queue_to(station), ca_ok)
            return None
        if fc in (FC_REQ_STATUS, FC_REQ_ACCESS):
            return ("fixed", FC_RESP_STATUS)
        if fc in (FC_REQ_CLASS1, FC_REQ_CLASS2):
            if nack:
                return ("fixed", FC_RESP_NO_DATA)
            queue = station.class1 if fc == FC_REQ_CLASS1 else station.class2
            if not queue and fc == FC_REQ_CLASS2 and station.class1 and self.opt(address, "class1_for_class2"):
                queue = station.class1
            if queue:
                return ("data", queue.popleft())
            if self.opt(address, "no_data", "nack") == "e5":
                return ("e5",)
            return ("fixed", FC_RESP_NO_DATA)
        if fc == FC_TEST_LINK:
            return self._ack(station, nack)
        self.out({"event": "unknown function", "address": address, "fc": fc})
        return ("fixed", 15)   # link service not implemented

    def _ack(self, station, nack):
        if nack:
            return ("fixed", FC_NACK)
        if self.opt(station.address, "ack", "fixed") == "e5":
            return ("e5",)
        return ("fixed", FC_ACK)

    def _queue_to(self, station):
        def queue(asdu, delay):
            if delay > 0:
                self.timers.after(delay, lambda: station.class1.append(asdu))
            else:
                station.class1.append(asdu)
        return queue

    def _emit(self, station, answer, frame):
        address = station.address
        todo = self.take_next(address)
        what = todo.get("do") if todo else None
        delay = float(self.opt(address, "late", 0.0))
        if what == "late":
            delay = float(todo.get("seconds", 1.0))
        if what in ("silence", "drop"):
            self.out({"event": "dropped answer", "address": address})
            return
        if delay > 0:
            self.timers.after(delay, lambda: self._transmit(station, answer, what, todo))
        else:
            self._transmit(station, answer, what, todo)

    def _transmit(self, station, answer, what, todo):
        address = station.address
        if what == "garbage":
            self.send_raw(iec.from_hex(todo.get("hex", "00 FF 55 AA 13")), "garbage")
        if what == "flood":
            for _ in range(int(todo.get("frames", 20))):
                self.send_octets(self.encode(0, FC_ACK, _wrong_address(address, self.profile.link_octets)))
            if todo.get("then") == "none":
                return
        if what == "other_address":
            address = _wrong_address(address, self.profile.link_octets)
        if answer[0] == "e5":
            octets = bytes([iec.SINGLE_ACK])
        elif answer[0] == "data":
            # ACD tells what is left after this answer
            octets = self.encode(0, FC_RESP_DATA, address, self._acd(station), self._dfc(station), answer[1])
        else:
            octets = self.encode(0, answer[1], address, self._acd(station), self._dfc(station))
        if what == "bad_checksum":
            broken = bytearray(octets)
            if len(broken) > 2:
                broken[-2] ^= 0x5A
            self.send_raw(bytes(broken), "bad checksum")
            return
        self.send_octets(octets)

    def _dfc(self, station):
        return 1 if self.opt(station.address, "dfc") else 0


class _Merged(dict):
    """Options of one station with the common ones behind them (read at use)."""

    def __init__(self, options, address):
        super().__init__()
        self.options = options
        self.address = str(address)

    def get(self, key, default=None):
        per = self.options.get(self.address, {})
        if key in per:
            return per[key]
        return self.options["*"].get(key, default)


# ---------------------------------------------------------------------------------------------
# The primary half: requests, their time-out and repeat, and the check of each answer
# ---------------------------------------------------------------------------------------------

class PrimaryStation:
    """Primary state of one link (one link address): status, reset, FCB, outstanding request."""

    def __init__(self, address, ca):
        self.address = address
        self.ca = ca
        self.state = "status"        # status -> reset -> ready
        self.fcb = 0                 # last FCB sent with FCV
        self.acd = 0
        self.dfc = 0
        self.sends = collections.deque()   # ASDUs to send as SEND/CONFIRM
        self.test_due = False
        self.extra = collections.deque()   # one-shot requests: (fc, None) or a repeat (fc, octets)
        self.done = 0                # transactions completed


class PrimaryMixin:
    """One request at a time on the line. `request` sends a frame, arms the time-out and calls
    `on_answer(station, fc_sent, frame or None)`: a repeat with the same octets (same FCB) follows a
    time-out, up to --retries; then the link is restarted with a status request."""

    def init_primary(self):
        self.pending = None          # (station, fc, octets, tries, timer, asdu)
        self.violations = 0
        self.last_fcv = {}           # link address -> (fc, octets) of the last frame with FCV

    def schedule_next(self, delay):
        """Runs `next_request` after delay seconds, in place of the one due."""
        self.timers.cancel(self.next_timer)
        self.next_timer = self.timers.after(delay, self.next_request)

    def request(self, station, fc, asdu=None, fcb=None):
        bit4 = 1 if fc in FCV_FUNCTIONS else 0
        bit5 = fcb if fcb is not None else 0
        octets = self.encode(1, fc, station.address, bit5 if bit4 else 0, bit4, asdu)
        self._send_request(station, fc, octets, 0, asdu)

    def _send_request(self, station, fc, octets, tries, asdu):
        self.send_octets(octets)
        if fc in FCV_FUNCTIONS:
            self.last_fcv[station.address] = (fc, octets)
        timer = self.timers.after(self.args.timeout, self._timed_out)
        self.pending = (station, fc, octets, tries, timer, asdu)

    def _timed_out(self):
        station, fc, octets, tries, _, asdu = self.pending
        self.out({"event": "timeout", "address": station.address, "function": PRM_FUNCTIONS.get(fc), "try": tries + 1})
        self.line.discard_unread()
        if tries < self.args.retries:
            self.out({"event": "repeat sent", "address": station.address, "function": PRM_FUNCTIONS.get(fc)})
            self._send_request(station, fc, octets, tries + 1, asdu)
            return
        self.pending = None
        if station.state != "status":
            self.out({"event": "link lost", "address": station.address})
        if asdu is not None and fc == FC_USER_DATA:
            station.sends.appendleft(asdu)
        station.state = "status"
        self.schedule_next(self.args.retry_interval)

    def check_answer(self, frame):
        """Judges an answer to the outstanding request; gives the (station, fc, asdu) it answers,
        or None when it answers nothing."""
        if self.pending is None:
            self.out({"event": "check", "ok": False, "error": "answer with no request outstanding"})
            return None
        station, fc, _, _, timer, asdu = self.pending
        errors = []
        if frame["frame"] == "single":
            if frame["char"] != iec.SINGLE_ACK:
                errors.append("single character %02X" % frame["char"])
            elif fc not in (FC_RESET_LINK, FC_RESET_USER, FC_USER_DATA, FC_TEST_LINK, FC_REQ_CLASS1, FC_REQ_CLASS2):
                errors.append("E5 does not answer %s" % PRM_FUNCTIONS.get(fc))
        else:
            if frame["prm"] != 0:
                errors.append("PRM = 1 in an answer")
            expected_dir = 1 - self.dir_bit if self.args.mode == "balanced" else 0
            if frame["dir"] != expected_dir:
                errors.append("DIR = %d, not %d" % (frame["dir"], expected_dir))
            if frame.get("address", station.address) != station.address:
                self.out({"event": "check", "ok": False, "error": "answer from link address %d, not %d" %
                          (frame["address"], station.address)})
                return None
            if frame["fc"] not in ANSWERS.get(fc, ()):
                errors.append("function %d does not answer %d" % (frame["fc"], fc))
            if self.args.mode == "balanced" and frame["acd"]:
                errors.append("ACD (reserved in balanced transmission) set")
            if frame["frame"] == "variable" and frame["fc"] != FC_RESP_DATA:
                errors.append("variable frame with function %d" % frame["fc"])
            if frame["frame"] == "fixed" and frame["fc"] == FC_RESP_DATA:
                errors.append("user data without user data")
        self.out({"event": "check", "ok": not errors, "address": station.address,
                  "request": PRM_FUNCTIONS.get(fc), "answer": function_name(frame), "errors": errors})
        if errors:
            # reported for the test to judge; the answer still ends the transaction
            self.violations += 1
        self.timers.cancel(timer)
        self.pending = None
        if frame["frame"] != "single":
            if self.args.mode != "balanced":
                station.acd = frame["acd"]
            station.dfc = frame["dfc"]
        return station, fc, asdu


class ControllingUnbalanced(Peer, PrimaryMixin):
    """The primary of unbalanced transmission: polls one or more link addresses round robin."""

    def __init__(self, args, out, line, timers):
        super().__init__(args, out, line, timers)
        self.init_primary()
        self.stations = collections.OrderedDict(
            (a, PrimaryStation(a, a if args.common_address is None else args.common_address)) for a in args.addresses)
        self.turn = 0
        self.polling = not args.no_poll
        self.next_timer = None

    def on_connected(self):
        self.schedule_next(0.05)

    def next_request(self):
        self.next_timer = None
        if self.pending is not None or not self.line.connected:
            return
        stations = list(self.stations.values())
        for k in range(len(stations)):
            station = stations[(self.turn + k) % len(stations)]
            # --passive: only the requests asked for on demand, until 'start'
            if self.args.passive and not station.extra:
                continue
            if self._start(station):
                self.turn = (self.turn + k + 1) % len(stations)
                return
        self.schedule_next(self.args.poll_interval)

    def _start(self, station):
        if station.extra:
            fc, octets = station.extra.popleft()
            if octets is not None:
                self.out({"event": "repeat sent", "address": station.address, "on demand": True})
                self._send_request(station, fc, octets, self.args.retries, None)
            else:
                self.request(station, fc, fcb=self._toggle(station) if fc in FCV_FUNCTIONS else None)
            return True
        if station.state == "status":
            self.request(station, FC_REQ_STATUS)
        elif station.state == "reset":
            self.request(station, FC_RESET_LINK)
        elif station.sends and not station.dfc:
            self.request(station, FC_USER_DATA, station.sends.popleft(), fcb=self._toggle(station))
        elif station.test_due:
            station.test_due = False
            self.request(station, FC_TEST_LINK, fcb=self._toggle(station))
        elif station.acd and self.polling:
            self.request(station, FC_REQ_CLASS1, fcb=self._toggle(station))
        elif self.polling or station.dfc:
            self.request(station, FC_REQ_CLASS2, fcb=self._toggle(station))
        else:
            return False
        return True

    @staticmethod
    def _toggle(station):
        station.fcb ^= 1
        return station.fcb

    def on_frame(self, frame):
        if frame["frame"] != "single" and frame["prm"] == 1:
            self.out({"event": "check", "ok": False, "error": "primary frame on an unbalanced line"})
            return
        answered = self.check_answer(frame)
        if answered is None:
            return
        station, fc, asdu = answered
        if frame["frame"] == "single":
            function = FC_ACK if fc in (FC_RESET_LINK, FC_RESET_USER, FC_USER_DATA, FC_TEST_LINK) else FC_RESP_NO_DATA
        else:
            function = frame["fc"]
        station.done += 1
        if fc == FC_REQ_STATUS and function == FC_RESP_STATUS and station.state == "status":
            station.state = "reset"
        elif fc == FC_RESET_LINK and function == FC_ACK:
            station.state = "ready"
            station.fcb = 0   # the next FCV frame carries FCB 1
            self.out({"event": "link ready", "address": station.address})
        elif fc == FC_USER_DATA and function == FC_NACK:
            station.sends.appendleft(asdu)
        if function == FC_RESP_DATA and "asdu" in frame:
            self.out({"event": "asdu", "address": station.address, "asdu": frame["asdu"]})
        self.schedule_next(self.args.poll_interval if function != FC_RESP_DATA and not station.acd else 0.0)

    def command(self, cmd):
        if super().command(cmd):
            return True
        kind = cmd.get("cmd")
        address = int(cmd.get("address", next(iter(self.stations))))
        station = self.stations.get(address)
        if kind in ("asdu", "sp", "me", "ei", "sc"):
            station.sends.append(command_asdu(cmd, station.ca))
        elif kind == "poll":
            self.polling = bool(cmd.get("on", True))
        elif kind == "test":
            station.test_due = True
        elif kind == "restart":
            station.state = "status"
        elif kind == "start":
            self.args.passive = False
        elif kind == "request":
            fc = _function_code(cmd["function"])
            station.extra.append((fc, None))
        elif kind == "repeat":
            if self.last_fcv.get(address) is None:
                raise ValueError("no frame with FCV sent to %d yet" % address)
            station.extra.append(self.last_fcv[address])
        else:
            return False
        if self.pending is None:
            self.schedule_next(0.0)
        return True


def _function_code(name):
    if isinstance(name, int):
        return name
    for fc, known in PRM_FUNCTIONS.items():
        if known == name:
            return fc
    raise ValueError("unknown function %s" % name)


def command_asdu(cmd, ca):
    """An ASDU a controlling station sends: "asdu" fields, or "sc" {ioa, value, select}."""
    if cmd["cmd"] == "sc":
        return {"type": "C_SC_NA_1", "cause": int(cmd.get("cause", COT_ACT)), "ca": cmd.get("ca", ca), "objects": [
            {"ioa": int(cmd["ioa"]), "SCO": {"scs": int(cmd.get("value", 1)), "se": int(cmd.get("select", 0)),
                                             "qu": int(cmd.get("qu", 0))}}]}
    return shorthand_asdu(cmd, ca)


class Balanced(Peer, PrimaryMixin):
    """Both halves of balanced transmission on a point-to-point line: a secondary that answers
    the other station's primary frames (and spots repeats by FCB), and a primary that brings up
    its link (status, reset), then sends its ASDUs as SEND/CONFIRM with its own FCB and tests the
    link when idle. The controlled station sends DIR = 0, the controlling one DIR = 1."""

    def __init__(self, args, out, line, timers):
        super().__init__(args, out, line, timers)
        self.init_primary()
        address = args.addresses[0]
        ca = address if args.common_address is None else args.common_address
        self.station = PrimaryStation(address, ca)
        self.last_fcb = None
        self.last_answer = None
        self.app = Application(out, _Merged(self.options, address), self.profile.table)
        self.next_timer = None
        self.idle_timer = None

    def on_connected(self):
        if not self.args.passive:
            self.schedule_next(0.05)

    def next_request(self):
        self.next_timer = None
        if self.pending is not None or not self.line.connected or self.args.passive:
            return
        station = self.station
        if station.extra:
            fc, octets = station.extra.popleft()
            if octets is not None:
                self.out({"event": "repeat sent", "address": station.address, "on demand": True})
                self._send_request(station, fc, octets, self.args.retries, None)
            else:
                if fc in FCV_FUNCTIONS:
                    station.fcb ^= 1
                self.request(station, fc, fcb=station.fcb)
        elif station.state == "status":
            self.request(station, FC_REQ_STATUS)
        elif station.state == "reset":
            self.request(station, FC_RESET_LINK)
        elif station.sends and not station.dfc:
            station.fcb ^= 1
            self.request(station, FC_USER_DATA, station.sends.popleft(), fcb=station.fcb)
        elif station.test_due or station.dfc:
            station.test_due = False
            station.fcb ^= 1
            self.request(station, FC_TEST_LINK, fcb=station.fcb)
        elif self.args.test_interval > 0:
            self.timers.cancel(self.idle_timer)
            self.idle_timer = self.timers.after(self.args.test_interval, self._test_due)

    def _test_due(self):
        self.station.test_due = True
        self.schedule_next(0.0)

    def command(self, cmd):
        if super().command(cmd):
            return True
        kind = cmd.get("cmd")
        station = self.station
        if kind in ("asdu", "sp", "me", "ei", "sc", "event"):
            asdu = command_asdu(cmd, station.ca)
            self.app.remember(asdu)
            station.sends.extend([asdu] * int(cmd.get("count", 1)))
        elif kind == "test":
            station.test_due = True
        elif kind == "restart":
            station.state = "status"
        elif kind == "start":
            self.args.passive = False
        elif kind == "repeat":
            if self.last_fcv.get(station.address) is None:
                raise ValueError("no frame with FCV sent yet")
            station.extra.append(self.last_fcv[station.address])
        elif kind == "request":
            station.extra.append((_function_code(cmd["function"]), None))
        else:
            return False
        if self.pending is None:
            self.schedule_next(0.0)
        return True

    def on_frame(self, frame):
        if frame["frame"] == "single" or frame["prm"] == 0:
            self._on_answer(frame)
        else:
            self._on_primary(frame)

    def _on_answer(self, frame):
        answered = self.check_answer(frame)
        if answered is None:
            return
        station, fc, asdu = answered
        function = FC_ACK if frame["frame"] == "single" else frame["fc"]
        station.done += 1
        if fc == FC_REQ_STATUS and function == FC_RESP_STATUS and station.state == "status":
            station.state = "reset"
        elif fc == FC_RESET_LINK and function == FC_ACK:
            station.state = "ready"
            station.fcb = 0
            self.out({"event": "link ready", "address": station.address})
            if self.args.ei_on_reset and not self.controlling:
                station.sends.appendleft(shorthand_asdu({"cmd": "ei", "coi": 2}, station.ca))
        elif fc == FC_USER_DATA and function == FC_NACK:
            station.sends.appendleft(asdu)
        # NACK (busy) or DFC (no room for more): wait a little before the next frame
        self.schedule_next(self.args.retry_interval if function == FC_NACK or station.dfc else 0.0)

    def _on_primary(self, frame):
        expected_dir = 1 - self.dir_bit
        if frame["dir"] != expected_dir:
            self.out({"event": "check", "ok": False, "error": "DIR = %d in a primary frame, not %d" %
                      (frame["dir"], expected_dir)})
        address = frame.get("address", self.station.address)
        if address != self.station.address:
            self.out({"event": "ignored", "why": "link address %d" % address})
            return
        if self.opt(address, "silent"):
            self.out({"event": "silent", "address": address})
            return
        fc = frame["fc"]
        fcv = frame["fcv"] and fc in FCV_FUNCTIONS
        if fcv and self.last_answer is not None and frame["fcb"] == self.last_fcb:
            self.out({"event": "repeat", "address": address, "fcb": frame["fcb"]})
            self._answer_with(self.last_answer)
            return
        answer = FC_ACK
        if fc == FC_RESET_LINK:
            self.last_fcb, self.last_answer = None, None
            self.out({"event": "reset of link", "address": address})
        elif fc in (FC_USER_DATA, FC_USER_DATA_NO_REPLY):
            if self.opt(address, "nack"):
                answer = FC_NACK
            elif "asdu" in frame:
                self._deliver(frame["asdu"])
        elif fc in (FC_REQ_STATUS, FC_REQ_ACCESS):
            answer = FC_RESP_STATUS
        elif fc == FC_RESET_USER:
            self.station.sends.clear()
        elif fc != FC_TEST_LINK:
            answer = 15
        if fc == FC_USER_DATA_NO_REPLY:
            return
        if fcv:
            self.last_fcb, self.last_answer = frame["fcb"], answer
        if fc in (FC_USER_DATA, FC_TEST_LINK) and self.opt(address, "ack", True) is False:
            self.out({"event": "not acknowledged", "address": address})
            return
        self._answer_with(answer)

    def _deliver(self, asdu):
        if self.controlling:
            self.out({"event": "asdu", "address": self.station.address, "asdu": asdu})
            return

        def queue(answer, delay):
            if delay > 0:
                self.timers.after(delay, lambda: self.command({"cmd": "asdu", "asdu": answer}))
            else:
                self.station.sends.append(answer)
        self.app.handle(asdu, queue, asdu.get("ca") in (self.station.ca, 0xFF, 0xFFFF))
        if self.pending is None:
            self.schedule_next(0.0)

    def _answer_with(self, fc):
        todo = self.take_next(self.station.address)
        what = todo.get("do") if todo else None
        if what in ("silence", "drop"):
            self.out({"event": "dropped answer", "address": self.station.address})
            return
        if fc == FC_ACK and self.opt(self.station.address, "ack") == "e5":
            octets = bytes([iec.SINGLE_ACK])
        else:
            octets = self.encode(0, fc, self.station.address, 0, 1 if self.opt(self.station.address, "dfc") else 0)
        delay = float(todo.get("seconds", 1.0)) if what == "late" else float(self.opt(self.station.address, "late", 0.0))
        if delay > 0:
            self.timers.after(delay, lambda: self.send_octets(octets))
        else:
            self.send_octets(octets)


# ---------------------------------------------------------------------------------------------
# Main loop
# ---------------------------------------------------------------------------------------------

def make_parser(description=__doc__):
    parser = argparse.ArgumentParser(description=description.split("\n\n")[0])
    parser.add_argument("--role", choices=["controlled", "controlling"], default="controlled")
    parser.add_argument("--mode", choices=["unbalanced", "balanced"], default="unbalanced")
    parser.add_argument("--profile", choices=["101", "102", "1001"], default="101",
                        help="101: link 1, COT 1, CA 1, IOA 2; 102: link 2, COT 1, CA 2, record address, IOA 1")
    parser.add_argument("--password", type=int, help="1001: the meter password accepted (default: any)")
    parser.add_argument("--link", type=int, help="link-address octets (0..2)")
    parser.add_argument("--cot", type=int, help="cause octets (1..2)")
    parser.add_argument("--ca", type=int, help="common-address octets (1..2)")
    parser.add_argument("--ioa", type=int, help="IOA octets (1..3)")
    parser.add_argument("--addresses", default="1", help="link addresses, comma separated (default 1)")
    parser.add_argument("--common-address", type=int, help="common address of the ASDUs (default: the link address)")
    parser.add_argument("--event-class", type=int, choices=[1, 2], default=1, help="class of queued events")
    parser.add_argument("--timeout", type=float, default=0.5, help="primary: seconds to wait for an answer")
    parser.add_argument("--retries", type=int, default=2, help="primary: repeats after a time-out")
    parser.add_argument("--retry-interval", type=float, default=0.2, help="primary: pause before a link restart")
    parser.add_argument("--poll-interval", type=float, default=0.1, help="unbalanced primary: pause between polls")
    parser.add_argument("--no-poll", action="store_true", help="unbalanced primary: no class polls until 'poll'")
    parser.add_argument("--test-interval", type=float, default=0.0, help="balanced: test the idle link every S")
    parser.add_argument("--ei-on-reset", action="store_true",
                        help="controlled: an M_EI_NA_1 (COI 2, remote reset) after each reset of link")
    parser.add_argument("--passive", action="store_true",
                        help="balanced: bring up no link of its own until 'start'; unbalanced primary: send only "
                             "the requests asked for ('request', 'repeat') until 'start'")
    line = parser.add_mutually_exclusive_group(required=True)
    line.add_argument("--pty", action="store_true", help="a pseudo-terminal of its own")
    line.add_argument("--listen", type=int, help="TCP port on 127.0.0.1 (0: any)")
    line.add_argument("--connect", help="HOST:PORT")
    line.add_argument("--device", help="a serial device or pty path")
    parser.add_argument("--connect-timeout", type=float, default=10.0)
    parser.add_argument("--pcap", help="record the frames into this pcap (frames only, no noise)")
    parser.add_argument("--pcap-port", type=int, default=2405)
    add_command_args(parser)
    return parser


class Commands:
    """Where commands come from: stdin (its end only stops reading it), a FIFO named by
    --control (made if missing, never at an end), and a file named by --commands read at the
    start. A command with "delay": S runs S seconds later. "quit" ends the peer."""

    def __init__(self, args, timers, out, handler):
        self.timers = timers
        self.out = out
        self.handler = handler
        self.quit = False
        self.sources = [Stdin()]
        if getattr(args, "control", None):
            if not os.path.exists(args.control):
                os.mkfifo(args.control, 0o600)
            source = Stdin()
            source.fd = os.open(args.control, os.O_RDWR | os.O_NONBLOCK)
            self.sources.append(source)
        self.initial = []
        if getattr(args, "commands", None):
            with open(args.commands) as lines:
                for text in lines:
                    text = text.strip()
                    if text and not text.startswith("#"):
                        self.initial.append(json.loads(text))
        if getattr(args, "run_for", None):
            timers.after(args.run_for, self._stop)

    def _stop(self):
        self.quit = True

    def start(self):
        for cmd in self.initial:
            self.run(cmd)

    def fds(self):
        return [source.fd for source in self.sources if not source.closed]

    def readable(self, fd):
        for source in self.sources:
            if source.fd == fd and not source.closed:
                for cmd in source.read_commands():
                    self.run(cmd)
                return True
        return False

    def run(self, cmd):
        if "delay" in cmd:
            later = dict(cmd)
            delay = float(later.pop("delay"))
            self.timers.after(delay, lambda: self.run(later))
            return
        if cmd.get("cmd") == "quit":
            self.quit = True
            return
        try:
            if not self.handler(cmd):
                self.out({"event": "error", "error": "unknown command %s" % cmd.get("cmd")})
        except (ValueError, KeyError, TypeError, IndexError, AttributeError) as error:
            self.out({"event": "error", "error": "%s: %s" % (cmd.get("cmd"), error)})


def guarded(out, call, *args):
    """Runs one step of the peer; a fault in it is reported, not fatal, so a test sees it."""
    try:
        call(*args)
    except Exception as error:   # noqa: BLE001 - the peer must outlive its own faults
        out({"event": "peer fault", "error": repr(error), "trace": traceback.format_exc(limit=4)})


def add_command_args(parser):
    parser.add_argument("--control", help="a FIFO to read commands from too (made if missing)")
    parser.add_argument("--commands", help="a file of commands (JSON lines) run at the start")
    parser.add_argument("--run-for", type=float, help="end after this many seconds")


def run(peer, line, timers, out):
    commands = Commands(peer.args, timers, out, peer.command)
    if line.connected:
        peer.on_connected()
    out({"event": "ready"})
    commands.start()
    try:
        while not commands.quit:
            ready, _, _ = select.select(line.fds() + commands.fds(), [], [], timers.next_wait())
            for item in ready:
                if item is line.server:
                    if line.accept():
                        peer.on_connected()
                elif not isinstance(item, socket.socket) and commands.readable(item):
                    pass
                else:
                    data = line.read()
                    if data:
                        guarded(out, peer.on_octets, data)
            guarded(out, timers.run_due)
        return 0
    finally:
        if getattr(peer, "pcap", None):
            peer.pcap.close()
        out({"event": "exit"})


def main(argv=None):
    args = make_parser().parse_args(argv)
    args.addresses = [int(a, 0) for a in args.addresses.split(",") if a.strip()]
    out = Output()
    timers = Timers()
    line = Line(args, out)
    if args.mode == "balanced":
        peer = Balanced(args, out, line, timers)
    elif args.role == "controlling":
        peer = ControllingUnbalanced(args, out, line, timers)
    else:
        peer = ControlledUnbalanced(args, out, line, timers)
    return run(peer, line, timers, out)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)

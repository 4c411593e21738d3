#!/usr/bin/env python3
"""An independent IEC 60870-5-104 station for tests, written from IEC 60870-5-104 on top of
iec60870.py: the controlling station (--role master) or the controlled station (--role slave),
either listening on 127.0.0.1 (--listen PORT, 0 for any port, printed) or connecting
(--connect HOST:PORT).

It speaks STARTDT, STOPDT and TESTFR, numbers its I-frames modulo 32768, keeps the window of k
unacknowledged I-frames, acknowledges after w I-frames or on T2, tests an idle connection on T3
and closes it when T1 passes without an acknowledgement. The controlled station answers
commands (ACTCON or a negative one, then ACTTERM) and sends events it is given.

stdin takes one JSON command per line, stdout gives one JSON line per frame and per event.
See docs/test-peers.md. Standard library only.
"""

import argparse
import collections
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import iec60870 as iec  # noqa: E402
from peer101 import Application, Commands, Output, Timers, add_command_args, command_asdu, guarded  # noqa: E402

MODULO = 32768


def seq_diff(a, b):
    """(a - b) modulo 32768."""
    return (a - b) % MODULO


class Connection:
    """One TCP connection and its APCI state."""

    def __init__(self, sock, peer, args):
        self.sock = sock
        self.peer = peer
        self.vs = args.start_ns % MODULO
        self.vr = args.start_nr % MODULO
        self.acked = self.vs               # oldest N(S) not yet acknowledged by the other side
        self.unacked = collections.deque()  # N(S) of I-frames sent, not yet acknowledged
        self.received = 0                  # I-frames received since our last acknowledgement
        self.nr_sent = self.vr             # the N(R) last sent
        self.splitter = iec.StreamSplitter(iec.profile_104())
        self.started = False
        self.startdt_pending = False
        self.stop_requested = False        # STOPDT act received, its con not yet sent
        self.stopdt_pending = False
        self.test_pending = False
        self.timer_t1 = None               # the oldest unacknowledged I-frame
        self.timer_u = None                # T1 of a U act
        self.timer_t2 = None
        self.timer_t3 = None
        self.window_full = False


class Peer104:
    def __init__(self, args, out, timers):
        self.args = args
        self.out = out
        self.timers = timers
        self.profile = iec.profile_104()
        if args.cot is not None:
            self.profile.cot_octets = args.cot
        if args.ca is not None:
            self.profile.ca_octets = args.ca
        if args.ioa is not None:
            self.profile.ioa_octets = args.ioa
        self.master = args.role == "master"
        self.options = {"*": {}}
        self.app = Application(out, _Options(self.options), "101")
        self.queue = collections.deque()   # ASDUs waiting for the window or for STARTDT
        self.conn = None
        self.server = None
        self.connect_to = None
        self.reconnect_timer = None
        self.next_do = []
        self.pcap = iec.PcapWriter(args.pcap, server_port=args.pcap_port) if args.pcap else None
        if args.listen is not None:
            self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.server.bind(("127.0.0.1", args.listen))
            self.server.listen(4)
            out({"event": "listening", "port": self.server.getsockname()[1]})
        else:
            host, _, port = args.connect.rpartition(":")
            self.connect_to = (host or "127.0.0.1", int(port))

    def opt(self, key, default=None):
        return self.options["*"].get(key, default)

    # connection --------------------------------------------------------------------------
    def connect(self):
        self.reconnect_timer = None
        try:
            sock = socket.create_connection(self.connect_to, timeout=self.args.t0)
        except OSError as error:
            self.out({"event": "connect failed", "error": str(error)})
            self._schedule_reconnect()
            return
        self._attach(sock, "%s:%d" % self.connect_to)

    def accept(self):
        sock, peer = self.server.accept()
        if self.conn is not None:
            self.close("replaced by a new connection")
        self._attach(sock, "%s:%d" % peer)

    def _attach(self, sock, name):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(None)
        self.conn = Connection(sock, name, self.args)
        self.out({"event": "connected", "peer": name})
        self._restart_t3()
        if self.master and not self.args.no_startdt:
            self.send_u("STARTDT_ACT")

    def _schedule_reconnect(self):
        if self.connect_to and self.args.reconnect > 0 and self.reconnect_timer is None:
            self.reconnect_timer = self.timers.after(self.args.reconnect, self.connect)

    def close(self, reason):
        conn = self.conn
        if conn is None:
            return
        for timer in (conn.timer_t1, conn.timer_u, conn.timer_t2, conn.timer_t3):
            self.timers.cancel(timer)
        try:
            conn.sock.close()
        except OSError:
            pass
        self.conn = None
        self.out({"event": "disconnected", "reason": reason, "unacknowledged": len(conn.unacked)})
        self._schedule_reconnect()

    def fds(self):
        out = [self.server] if self.server is not None else []
        if self.conn is not None:
            out.append(self.conn.sock)
        return out

    def on_readable(self):
        conn = self.conn
        try:
            data = conn.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.close("closed by the other side")
            return
        for kind, octets in conn.splitter.feed(data):
            if self.conn is not conn:
                return
            if kind != "frame":
                self.out({"dir": "rx", "hex": iec.to_hex(octets), "noise": kind})
                continue
            frame = iec.decode_frame(octets, self.profile)
            self.record("rx", octets, frame)
            if frame.get("frame") == "invalid":
                self.close("invalid APDU: %s" % frame.get("error"))
                return
            self.on_frame(frame)

    # frames out --------------------------------------------------------------------------
    def record(self, direction, octets, frame):
        self.out({"dir": direction, "hex": iec.to_hex(octets), "frame": frame})
        if self.pcap and frame.get("frame") != "invalid":
            from_server = (direction == "tx") == (self.server is not None)
            self.pcap.add("s2c" if from_server else "c2s", octets, time.time())

    def write(self, octets, report=True):
        conn = self.conn
        if conn is None:
            return False
        batch = getattr(self, "_batch", None)
        try:
            if batch is not None:
                batch.append(bytes(octets))
            else:
                conn.sock.sendall(octets)
        except OSError as error:
            self.close("send failed: %s" % error)
            return False
        if report:
            self.record("tx", octets, iec.decode_frame(octets, self.profile))
        return True

    def send_u(self, name):
        conn = self.conn
        if conn is None:
            return
        self.write(iec.encode_frame({"frame": "U", "u": name}, self.profile))
        self._restart_t3()
        if name.endswith("_ACT"):
            if name == "STARTDT_ACT":
                conn.startdt_pending = True
            elif name == "STOPDT_ACT":
                conn.stopdt_pending = True
            else:
                conn.test_pending = True
            self.timers.cancel(conn.timer_u)
            conn.timer_u = self.timers.after(self.args.t1, lambda: self._t1_expired("no %s_CON" % name[:-4]))

    def send_s(self):
        conn = self.conn
        if conn is None or self.opt("noack"):
            return
        self.write(iec.encode_frame({"frame": "S", "nr": conn.vr}, self.profile))
        conn.nr_sent = conn.vr
        conn.received = 0
        self.timers.cancel(conn.timer_t2)
        conn.timer_t2 = None
        self._restart_t3()

    def send_i(self, asdu):
        conn = self.conn
        ns = conn.vs
        todo = self._take_next()
        if todo and todo.get("do") == "ns_skip":
            ns = (ns + int(todo.get("by", 1))) % MODULO
            self.out({"event": "N(S) out of order", "ns": ns, "expected": conn.vs})
        nr = conn.nr_sent if self.opt("noack") else conn.vr
        octets = iec.encode_frame({"frame": "I", "ns": ns, "nr": nr, "asdu": asdu}, self.profile)
        if todo and todo.get("do") == "cut":
            half = octets[:max(3, len(octets) // 2)]
            self.write(half, report=False)
            self.out({"dir": "tx", "hex": iec.to_hex(half), "noise": "cut APDU"})
            self.close("cut mid-APDU on demand")
            return
        if not self.write(octets):
            return
        conn.unacked.append(ns)
        conn.vs = (ns + 1) % MODULO
        if not self.opt("noack"):
            conn.nr_sent = conn.vr
            conn.received = 0
            self.timers.cancel(conn.timer_t2)
            conn.timer_t2 = None
        if conn.timer_t1 is None:
            conn.timer_t1 = self.timers.after(self.args.t1, lambda: self._t1_expired("no acknowledgement"))
        self._restart_t3()

    def _take_next(self):
        if self.next_do:
            item = self.next_do[0]
            item["count"] = int(item.get("count", 1)) - 1
            if item["count"] <= 0:
                self.next_do.pop(0)
            return item
        return None

    def pump(self):
        """Sends queued ASDUs while data transfer is started and the window has room; with the
        option "joined", the I-frames of one pass leave in a single write."""
        if self.options["*"].get("joined") and getattr(self, "_batch", None) is None:
            self._batch = []
            try:
                self._pump()
            finally:
                batch, self._batch = self._batch, None
                if batch and self.conn is not None:
                    if len(batch) > 1:
                        self.out({"event": "joined", "frames": len(batch)})
                    try:
                        self.conn.sock.sendall(b"".join(batch))
                    except OSError as error:
                        self.close("send failed: %s" % error)
            return
        self._pump()

    def _pump(self):
        conn = self.conn
        while conn is not None and self.queue:
            if not conn.started:
                return
            if len(conn.unacked) >= self.args.k:
                if not conn.window_full:
                    conn.window_full = True
                    self.out({"event": "window full", "k": self.args.k, "queued": len(self.queue)})
                return
            conn.window_full = False
            self.send_i(self.queue.popleft())
            conn = self.conn

    # timers ------------------------------------------------------------------------------
    def _t1_expired(self, why):
        self.out({"event": "t1 expired", "why": why})
        self.close("T1 expired: %s" % why)

    def _t2_expired(self):
        if self.conn is not None:
            self.conn.timer_t2 = None
            self.send_s()

    def _restart_t3(self):
        conn = self.conn
        if conn is None:
            return
        self.timers.cancel(conn.timer_t3)
        conn.timer_t3 = self.timers.after(self.args.t3, self._t3_expired)

    def _t3_expired(self):
        conn = self.conn
        if conn is None:
            return
        conn.timer_t3 = None
        if not conn.test_pending:
            self.out({"event": "t3 expired"})
            self.send_u("TESTFR_ACT")
        else:
            self._restart_t3()

    # frames in ---------------------------------------------------------------------------
    def on_frame(self, frame):
        conn = self.conn
        if self.opt("silent"):
            return   # deaf and dumb on demand: no acknowledgement, no answer
        self._restart_t3()
        kind = frame["frame"]
        if kind == "U":
            self.on_u(frame["u"])
            return
        if not self.acknowledge(frame["nr"]):
            return
        if kind == "S":
            return
        if frame["ns"] != conn.vr:
            self.out({"event": "sequence error", "ns": frame["ns"], "expected": conn.vr})
            if not self.opt("tolerant"):
                self.close("N(S) %d, expected %d" % (frame["ns"], conn.vr))
                return
        conn.vr = (frame["ns"] + 1) % MODULO
        if not conn.started and not self.master:
            self.out({"event": "I-frame while stopped", "ns": frame["ns"]})
        conn.received += 1
        if conn.received >= self.args.w:
            self.send_s()
        elif conn.timer_t2 is None and not self.opt("noack"):
            conn.timer_t2 = self.timers.after(self.args.t2, self._t2_expired)
        asdu = frame.get("asdu")
        if asdu is None:
            return
        if self.master:
            self.out({"event": "asdu", "asdu": asdu})
        else:
            self.app.handle(asdu, self._answer, asdu.get("ca") in (self.args.common_address, 0xFFFF))
            self.pump()

    def _answer(self, asdu, delay):
        if delay > 0:
            self.timers.after(delay, lambda: self._queue(asdu))
        else:
            self.queue.append(asdu)

    def _queue(self, asdu):
        self.queue.append(asdu)
        self.pump()

    def _confirm_stop(self):
        conn = self.conn
        if conn is not None and conn.stop_requested and not conn.unacked:
            conn.stop_requested = False
            self.send_u("STOPDT_CON")
            self.out({"event": "stopped"})

    def acknowledge(self, nr):
        """Applies a received N(R): it must lie between the oldest unacknowledged N(S) and V(S)."""
        conn = self.conn
        if seq_diff(nr, conn.acked) > seq_diff(conn.vs, conn.acked):
            self.out({"event": "bad N(R)", "nr": nr, "oldest": conn.acked, "vs": conn.vs})
            self.close("N(R) %d outside %d..%d" % (nr, conn.acked, conn.vs))
            return False
        while conn.unacked and 0 < seq_diff(nr, conn.unacked[0]) < MODULO // 2:
            conn.unacked.popleft()
        conn.acked = nr
        self.timers.cancel(conn.timer_t1)
        conn.timer_t1 = None
        if conn.unacked:
            conn.timer_t1 = self.timers.after(self.args.t1, lambda: self._t1_expired("no acknowledgement"))
        self._confirm_stop()
        self.pump()
        return self.conn is conn

    def on_u(self, name):
        conn = self.conn
        if name == "STARTDT_ACT":
            conn.started = True
            conn.stop_requested = False
            self.send_u("STARTDT_CON")
            self.out({"event": "started"})
            if self.args.ei_on_start and not self.master:
                self.queue.appendleft({"type": "M_EI_NA_1", "cause": 4, "ca": self.args.common_address,
                                       "objects": [{"ioa": 0, "COI": {"cause": 0}}]})
            self.pump()
        elif name == "STOPDT_ACT":
            # no more I-frames; the confirmation waits until ours are all acknowledged
            if conn.received:
                self.send_s()
            conn.started = False
            conn.stop_requested = True
            self._confirm_stop()
        elif name == "TESTFR_ACT":
            self.send_u("TESTFR_CON")
        elif name.endswith("_CON"):
            pending = {"STARTDT_CON": "startdt_pending", "STOPDT_CON": "stopdt_pending",
                       "TESTFR_CON": "test_pending"}[name]
            if not getattr(conn, pending):
                self.out({"event": "unasked %s" % name.replace("_", " ")})
                return
            setattr(conn, pending, False)
            if not (conn.startdt_pending or conn.stopdt_pending or conn.test_pending):
                self.timers.cancel(conn.timer_u)
                conn.timer_u = None
            if name == "STARTDT_CON":
                conn.started = True
                self.out({"event": "started"})
                self.pump()
            elif name == "STOPDT_CON":
                conn.started = False
                self.out({"event": "stopped"})

    # commands ----------------------------------------------------------------------------
    def command(self, cmd):
        kind = cmd.get("cmd")
        conn = self.conn
        if kind in ("asdu", "sp", "me", "ei", "sc", "event"):
            asdu = command_asdu(cmd, self.args.common_address)
            self.app.remember(asdu)
            self.queue.extend([asdu] * int(cmd.get("count", 1)))
            self.pump()
        elif kind == "set":
            self.options["*"].update({k: v for k, v in cmd.items() if k not in ("cmd", "t")})
            if cmd.get("noack") is False and conn is not None and conn.received:
                self.send_s()
        elif kind == "next":
            self.next_do.append(dict(cmd))
        elif kind in ("startdt", "stopdt", "testfr"):
            self.send_u(kind.upper() + "_ACT")
        elif kind == "startdt_con":
            self.write(iec.encode_frame({"frame": "U", "u": "STARTDT_CON"}, self.profile))
        elif kind == "ack":
            self.send_s()
        elif kind == "garbage":
            octets = iec.from_hex(cmd.get("hex", "00 FF 55 AA 13 37"))
            if self.write(octets, report=False):
                self.out({"dir": "tx", "hex": iec.to_hex(octets), "noise": "garbage"})
        elif kind == "send":
            self.write(iec.encode_frame(cmd["frame"], self.profile))
        elif kind == "flood":
            asdu = command_asdu(dict(cmd, cmd=cmd.get("what", "sp"), ioa=cmd.get("ioa", 1)), self.args.common_address)
            for _ in range(int(cmd.get("count", 50))):
                if self.conn is None:
                    break
                self.send_i(asdu)   # past the window on purpose
        elif kind == "cut":
            self.next_do.insert(0, {"do": "cut"})
            self.queue.appendleft(command_asdu({"cmd": "sp", "ioa": cmd.get("ioa", 1)}, self.args.common_address))
            self.pump()
        elif kind == "close":
            self.close("closed on demand")
        elif kind == "connect":
            if self.conn is None and self.connect_to:
                self.timers.cancel(self.reconnect_timer)
                self.connect()
        elif kind == "state":
            self.out({"event": "state", "connected": conn is not None,
                      "started": bool(conn and conn.started), "vs": conn and conn.vs, "vr": conn and conn.vr,
                      "unacknowledged": len(conn.unacked) if conn else 0, "queued": len(self.queue)})
        elif kind == "ping":
            self.out({"event": "pong", "id": cmd.get("id")})
        elif kind == "?":
            self.out({"event": "error", "error": cmd.get("error")})
        else:
            return False
        return True


class _Options(dict):
    def __init__(self, options):
        super().__init__()
        self.options = options

    def get(self, key, default=None):
        return self.options["*"].get(key, default)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--role", choices=["master", "slave"], default="slave")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--listen", type=int, help="TCP port on 127.0.0.1 (0: any; printed)")
    where.add_argument("--connect", help="HOST:PORT")
    parser.add_argument("--k", type=int, default=12, help="unacknowledged I-frames sent at most")
    parser.add_argument("--w", type=int, default=8, help="acknowledge after this many I-frames received")
    parser.add_argument("--t0", type=float, default=30.0, help="seconds to connect")
    parser.add_argument("--t1", type=float, default=15.0, help="seconds to wait for an acknowledgement")
    parser.add_argument("--t2", type=float, default=10.0, help="seconds before an S-frame acknowledges")
    parser.add_argument("--t3", type=float, default=20.0, help="idle seconds before TESTFR act")
    parser.add_argument("--reconnect", type=float, default=0.5, help="connect mode: seconds before reconnecting (0: never)")
    parser.add_argument("--no-startdt", action="store_true", help="master: send no STARTDT act on connecting")
    parser.add_argument("--ei-on-start", action="store_true", help="slave: an M_EI_NA_1 first after STARTDT")
    parser.add_argument("--common-address", type=int, default=1)
    parser.add_argument("--start-ns", type=int, default=0, help="first N(S) (the standard: 0; for wrap tests)")
    parser.add_argument("--start-nr", type=int, default=0, help="first N(S) expected from the other side")
    parser.add_argument("--cot", type=int, help="cause octets (default 2)")
    parser.add_argument("--ca", type=int, help="common-address octets (default 2)")
    parser.add_argument("--ioa", type=int, help="IOA octets (default 3)")
    parser.add_argument("--pcap", help="record the APDUs into this pcap")
    parser.add_argument("--pcap-port", type=int, default=2404)
    add_command_args(parser)
    args = parser.parse_args(argv)
    out = Output()
    timers = Timers()
    peer = Peer104(args, out, timers)
    commands = Commands(args, timers, out, peer.command)
    if peer.connect_to:
        peer.connect()
    out({"event": "ready"})
    commands.start()
    try:
        while not commands.quit:
            ready, _, _ = select.select(peer.fds() + commands.fds(), [], [], timers.next_wait())
            for item in ready:
                if item is peer.server:
                    peer.accept()
                elif peer.conn is not None and item is peer.conn.sock:
                    guarded(out, peer.on_readable)
                else:
                    commands.readable(item)
            guarded(out, timers.run_due)
        return 0
    finally:
        peer.reconnect_timer = -1   # no reconnect while stopping
        peer.close("peer stopping")
        if peer.pcap:
            peer.pcap.close()
        out({"event": "exit"})


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)

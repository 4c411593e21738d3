#!/usr/bin/env python3
"""Tests of the 104 peer: its master role against its slave role over loopback with short timers,
checking the sequences of IEC 60870-5-104 (STARTDT, the k and w windows, T1, T2, T3, the
sequence wrap, command answers) and its misbehaviours, a hand-written counterpart octet for
octet, and tshark's reading of its capture (skipped without tshark unless CI=true)."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import iec60870 as iec  # noqa: E402
from peerproc import PeerProcess, frames  # noqa: E402

IN_CI = os.environ.get("CI") == "true"
TIMERS = ["--t1", "3.0", "--t2", "0.2", "--t3", "10"]


class Link:
    """A slave peer listening on a free loopback port and a master peer connected to it."""

    def __init__(self, slave=(), master=()):
        self.s = PeerProcess("peer104.py", "--role", "slave", "--listen", "0", *(TIMERS + list(slave)))
        port = self.s.event("listening")["port"]
        self.m = PeerProcess("peer104.py", "--role", "master", "--connect", "127.0.0.1:%d" % port,
                             "--reconnect", "0.2", *(TIMERS + list(master)))
        self.m.event("started")
        self.s.event("started")

    def close(self):
        self.m.close()
        self.s.close()


def i_frames(peer, direction, start=0):
    return [f for f in frames(peer.lines[start:], direction) if f["frame"] == "I"]


def s_frames(peer, direction, start=0):
    return [f for f in frames(peer.lines[start:], direction) if f["frame"] == "S"]


def nth(n, match):
    """For wait_for, which looks at each line once: true on the n-th line that matches."""
    seen = [0]

    def hit(line):
        if not match(line):
            return False
        seen[0] += 1
        return seen[0] == n
    return hit


def asdus(peer, start=0):
    return [l["asdu"] for l in peer.lines[start:] if l.get("event") == "asdu"]


class MasterAgainstSlave(unittest.TestCase):
    def test_events_w_window_t2_and_commands(self):
        link = Link(slave=["--ei-on-start"], master=["--w", "3", "--t2", "0.5"])
        try:
            m, s = link.m, link.s
            self.assertEqual(m.wait_for(lambda l: l.get("event") == "asdu")["asdu"]["type"], 70)
            # the EI alone is acknowledged on T2; then six events in one burst: at 3 and 6 (w = 3)
            m.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("nr") == 1)
            s.send(cmd="me", ioa=100, value=0.5, count=6)
            m.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("nr") == 7)
            # the master acknowledges the sixth frame before it reports its ASDU
            m.wait_for(nth(6, lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == 3))
            self.assertEqual([f["nr"] for f in s_frames(m, "tx")], [1, 4, 7])
            rows = [
                ({}, 1, [7]),
                ({}, 0, [7, 10]),
                ({"answer": "neg"}, 0, [7]),
                ({"actterm": "together"}, 0, [7, 10]),
            ]
            for options, select, expected in rows:
                with self.subTest(options=options, select=select):
                    mark_s = s.mark()
                    s.send(cmd="set", **dict({"answer": "actcon", "actterm": "apart"}, **options))
                    s.send(cmd="ping")
                    s.event("pong", start=mark_s)
                    mark = m.mark()
                    m.send(cmd="sc", ioa=5, value=1, select=select)
                    m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == expected[-1], start=mark)
                    m.send(cmd="ping")
                    m.event("pong", start=mark)
                    got = [a["cause"] for a in asdus(m, mark)]
                    self.assertEqual(got, expected)
                    self.assertEqual(asdus(m, mark)[0]["pn"], 1 if options.get("answer") == "neg" else 0)
            # every N(S) in order on both sides, nothing flagged
            for peer in (m, s):
                sent = [f["ns"] for f in i_frames(peer, "tx")]
                self.assertEqual(sent, list(range(len(sent))))
                self.assertEqual(peer.select(lambda l: l.get("event") in ("sequence error", "bad N(R)", "t1 expired")), [])
        finally:
            link.close()

    def test_k_window_and_t1_on_missing_acknowledgement(self):
        link = Link(slave=["--k", "3", "--t1", "1.0"])
        try:
            m, s = link.m, link.s
            m.send(cmd="set", noack=True)
            m.send(cmd="ping")
            m.event("pong")
            started = time.monotonic()
            for k in range(5):
                s.send(cmd="sp", ioa=k, value=1)
            s.event("window full", k=3)
            s.event("t1 expired", timeout=10)
            self.assertGreater(time.monotonic() - started, 0.9)
            self.assertEqual(len(i_frames(s, "tx")), 3)
            # the master connects again; the two frames left wait in the slave's queue and go
            m.send(cmd="set", noack=False)
            mark = s.mark()
            s.event("started", start=mark)
            m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == 4)
            s.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("ns") == 1, start=mark)
            self.assertEqual([f["ns"] for f in i_frames(s, "tx", mark)], [0, 1])
        finally:
            link.close()

    def test_t3_test_frames_and_t1_on_them(self):
        link = Link(slave=["--t3", "0.2", "--t1", "1.0"])
        try:
            m, s = link.m, link.s
            s.event("t3 expired")
            m.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("u") == "TESTFR_CON")
            m.send(cmd="set", silent=True)
            s.event("t1 expired", timeout=10, why="no TESTFR_CON")
        finally:
            link.close()

    def test_sequence_wrap(self):
        link = Link(slave=["--start-ns", "32765"], master=["--start-nr", "32765", "--w", "2"])
        try:
            m, s = link.m, link.s
            for k in range(5):
                s.send(cmd="sp", ioa=k, value=k % 2)
            m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == 4)
            m.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("frame") == "S" and l["frame"]["nr"] == 2)
            s.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("ns") == 1)
            self.assertEqual([f["ns"] for f in i_frames(s, "tx")], [32765, 32766, 32767, 0, 1])
            self.assertEqual([f["nr"] for f in s_frames(m, "tx")], [32767, 1, 2])
            self.assertEqual(m.select(lambda l: l.get("event") in ("sequence error", "bad N(R)")), [])
        finally:
            link.close()

    def test_misbehaviours(self):
        link = Link()
        try:
            m, s = link.m, link.s
            rows = [
                # (command to the slave, what the master reports)
                ({"cmd": "startdt_con"}, lambda l: l.get("event") == "unasked STARTDT CON"),
                ({"cmd": "garbage", "hex": "00 11 22"}, lambda l: l.get("noise") == "noise"),
                ({"cmd": "next", "do": "ns_skip", "by": 3}, lambda l: l.get("event") == "sequence error"),
                ({"cmd": "cut"}, lambda l: l.get("noise") == "partial" or l.get("event") == "disconnected"),
                ({"cmd": "flood", "count": 40}, lambda l: l.get("dir") == "tx" and l["frame"].get("nr") == 40),
            ]
            for command, seen in rows:
                with self.subTest(command=command["cmd"]):
                    mark, mark_s = m.mark(), s.mark()
                    if command["cmd"] == "next":
                        s.send(**command)
                        s.send(cmd="sp", ioa=9, value=1)
                    else:
                        s.send(**command)
                    m.wait_for(seen, start=mark)
                    if command["cmd"] in ("next", "cut"):
                        s.event("disconnected", start=mark_s)
                        s.event("started", start=mark_s)
            # stopped: the slave holds its events until the next STARTDT
            mark = m.mark()
            m.send(cmd="stopdt")
            s.event("stopped")
            s.send(cmd="sp", ioa=77, value=1)
            s.send(cmd="ping")
            s.event("pong")
            time.sleep(0.1)
            self.assertEqual([a for a in asdus(m, mark) if a["objects"][0]["ioa"] == 77], [])
            m.send(cmd="startdt")
            m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == 77, start=mark)
            self.assertTrue(m.select(lambda l: l.get("event") == "started", mark))
        finally:
            link.close()


class ScriptedCounterpart(unittest.TestCase):
    """A hand-made master built from iec60870 against the slave peer, octet for octet."""

    def test_apdus_octet_for_octet(self):
        s = PeerProcess("peer104.py", "--role", "slave", "--listen", "0", "--w", "2", "--t2", "5", "--t3", "5")
        try:
            port = s.event("listening")["port"]
            sock = socket.create_connection(("127.0.0.1", port), timeout=3)
            profile = iec.profile_104()
            splitter = iec.StreamSplitter(profile)

            def exchange(request_hex):
                sock.sendall(iec.from_hex(request_hex))
                got = []
                while not got:
                    got = [o for k, o in splitter.feed(sock.recv(512)) if k == "frame"]
                return iec.to_hex(got[0])
            self.assertEqual(exchange("68 04 07 00 00 00"), "68 04 0B 00 00 00")   # STARTDT
            self.assertEqual(exchange("68 04 43 00 00 00"), "68 04 83 00 00 00")   # TESTFR
            command = iec.encode_frame({"frame": "I", "ns": 0, "nr": 0, "asdu": {
                "type": "C_SC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0x010203, "SCO": {"scs": 1}}]}}, profile)
            actcon = iec.encode_frame({"frame": "I", "ns": 0, "nr": 1, "asdu": {
                "type": "C_SC_NA_1", "cause": 7, "ca": 1, "objects": [{"ioa": 0x010203, "SCO": {"scs": 1}}]}}, profile)
            self.assertEqual(exchange(iec.to_hex(command)), iec.to_hex(actcon))
            sock.close()
        finally:
            s.close()


class CommandSources(unittest.TestCase):
    """As a C++ test runs it: stdin at its end, commands from a file and from a FIFO."""

    def test_commands_file_and_control_fifo(self):
        folder = tempfile.mkdtemp(prefix="peer104-control-")
        try:
            script = os.path.join(folder, "commands.jsonl")
            with open(script, "w") as out:
                out.write('{"cmd": "sp", "ioa": 1, "value": 1, "delay": 0.3}\n')
            fifo = os.path.join(folder, "control")
            slave = subprocess.Popen([sys.executable, os.path.join(HERE, "peer104.py"), "--listen", "0",
                                      "--commands", script, "--control", fifo, "--run-for", "20"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            try:
                port = json.loads(slave.stdout.readline())["port"]
                m = PeerProcess("peer104.py", "--role", "master", "--connect", "127.0.0.1:%d" % port, *TIMERS)
                try:
                    self.assertEqual(m.event("asdu")["asdu"]["objects"][0]["ioa"], 1)
                    with open(fifo, "w") as control:
                        control.write('{"cmd": "me", "ioa": 2, "value": 0.5}\n{"cmd": "quit"}\n')
                    self.assertEqual(m.wait_for(lambda l: l.get("event") == "asdu" and
                                                l["asdu"]["type"] == 13)["asdu"]["objects"][0]["ioa"], 2)
                    self.assertEqual(slave.wait(5), 0)
                finally:
                    m.close()
            finally:
                if slave.poll() is None:
                    slave.kill()
                    slave.wait()
                slave.stdout.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class CaptureJudgedByTshark(unittest.TestCase):
    def test_capture_has_nothing_malformed(self):
        if shutil.which("tshark") is None:
            if IN_CI:
                self.fail("tshark is missing (CI=true)")
            self.skipTest("tshark is not installed")
        folder = tempfile.mkdtemp(prefix="peer104-pcap-")
        try:
            path = os.path.join(folder, "run.pcap")
            link = Link(slave=["--pcap", path, "--ei-on-start"])
            link.s.send(cmd="sp", ioa=100, value=1)
            link.s.send(cmd="me", ioa=200, value=1.5)
            link.m.send(cmd="sc", ioa=5, value=1)
            link.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == 10)
            link.m.send(cmd="testfr")
            link.m.wait_for(lambda l: l.get("dir") == "rx" and l["frame"].get("u") == "TESTFR_CON")
            link.close()
            result = subprocess.run(["tshark", "-n", "-r", path], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("Malformed", result.stdout)
            for name in ("STARTDT act", "M_EI_NA_1", "M_SP_NA_1", "M_ME_NC_1", "C_SC_NA_1", "TESTFR con"):
                self.assertIn(name, result.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Tests of the 101 peer: its controlling role against its controlled role over a pseudo-terminal
(and TCP), checking the sequences of IEC 60870-5-2 and -101 (link start, FCB alternation, repeat
on time-out, ACD, commands), its misbehaviours, balanced transmission, the 102 record requests,
and tshark's reading of its capture (skipped without tshark unless CI=true)."""

import os
import select
import shutil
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
FCV_NAMES = ("TEST_LINK", "USER_DATA_CONFIRM", "REQ_CLASS1", "REQ_CLASS2")
FAST = ["--timeout", "0.5", "--retries", "1", "--retry-interval", "0.1", "--poll-interval", "0.03"]


class Pair:
    """A controlled peer on its own pty and a controlling peer on the same line."""

    def __init__(self, controlled=(), controlling=(), addresses="1"):
        self.c = PeerProcess("peer101.py", "--pty", "--addresses", addresses, *controlled)
        path = self.c.event("pty")["path"]
        self.m = PeerProcess("peer101.py", "--role", "controlling", "--device", path, "--addresses", addresses,
                             *(FAST + list(controlling)))

    def close(self):
        self.m.close()
        self.c.close()


def asdu_events(peer, start=0):
    return [line for line in peer.lines[start:] if line.get("event") == "asdu"]


def wait_count(peer, match, count, start=0, timeout=10.0):
    """Waits for the count-th line from start on that matches."""
    for _ in range(count):
        line = peer.wait_for(match, timeout, start)
        start = peer.lines.index(line, start) + 1
    return line


def causes(peer, start=0, type_id=None):
    return [(e["asdu"]["cause"], e["asdu"]["pn"]) for e in asdu_events(peer, start)
            if type_id is None or e["asdu"]["type"] == type_id]


class Unbalanced(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="peer101-")
        self.pcap = os.path.join(self.folder, "run.pcap")
        self.pair = Pair(controlled=["--pcap", self.pcap], addresses="1,2")
        self.c, self.m = self.pair.c, self.pair.m
        self.m.event("link ready", address=1)
        self.m.event("link ready", address=2)

    def tearDown(self):
        self.pair.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_link_start_fcb_acd_and_repeat(self):
        self.c.send(cmd="sp", address=1, ioa=100, value=1)
        self.c.send(cmd="me", address=2, ioa=200, value=1.5, **{"class": 2})
        self.c.send(cmd="ei", address=2)
        self.m.event("asdu", address=1)
        self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["type"] == 13)
        self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["type"] == 70)
        # a lost answer: the controlling station repeats the same octets, the controlled one
        # sends its last answer again without processing the request
        mark = self.c.mark()
        self.c.send(cmd="sp", address=1, ioa=101, value=0)
        self.c.send(cmd="next", address=1, do="drop")
        self.c.event("repeat", address=1, start=mark)
        self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == 101)
        self.pair.close()

        sent = frames(self.c.lines, "rx")
        for address in (1, 2):
            mine = [f for f in sent if f.get("address") == address]
            self.assertEqual([f["function"] for f in mine[:2]], ["REQ_STATUS", "RESET_LINK"])
            self.assertEqual([f["fcv"] for f in mine[:2]], [0, 0])
            fcbs = [f["fcb"] for f in mine[2:] if f["fcv"]]
            # FCB 1 first after the reset, then alternating but for repeats, each after a time-out
            # (the one forced on station 1; a loaded machine may add others)
            self.assertEqual(fcbs[0], 1)
            repeats = sum(1 for a, b in zip(fcbs, fcbs[1:]) if a == b)
            timeouts = len(self.m.select(lambda l: l.get("event") == "repeat sent" and l["address"] == address and
                                         l.get("function") in FCV_NAMES))
            self.assertEqual(repeats, timeouts, fcbs)
            if address == 1:
                self.assertGreaterEqual(repeats, 1)
        # an event in class 1 sets ACD, and the next request is for class 1
        replies = [l for l in self.c.lines if l.get("dir") == "tx" and l.get("frame", {}).get("acd") == 1]
        self.assertTrue(replies)
        self.assertIn("REQ_CLASS1", [f["function"] for f in sent])
        self.assertEqual([l for l in self.m.lines if l.get("event") == "check" and not l["ok"]], [])

    def test_commands_answered_as_asked(self):
        rows = [
            # (options of the controlled station, select, causes the controlling station receives)
            ({}, 1, [(7, 0)]),
            ({}, 0, [(7, 0), (10, 0)]),
            ({"actterm": "together"}, 0, [(7, 0), (10, 0)]),
            ({"actterm": "none"}, 0, [(7, 0)]),
            ({"answer": "neg"}, 0, [(7, 1)]),
        ]
        for options, select, expected in rows:
            with self.subTest(options=options, select=select):
                mark_c = self.c.mark()
                self.c.send(cmd="set", address=1, **dict({"actterm": "apart", "answer": "actcon"}, **options))
                self.c.send(cmd="ping")
                self.c.event("pong", start=mark_c)
                mark = self.m.mark()
                self.m.send(cmd="sc", address=1, ioa=5, value=1, select=select)
                self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == expected[-1][0],
                                start=mark)
                # a little longer: nothing else comes
                time.sleep(0.15)
                self.assertEqual(causes(self.m, mark, 45), expected)
        command = self.c.event("command", type=45, se=1)
        self.assertEqual((command["cause"], command["ioa"]), (6, 5))

    def test_other_commands(self):
        rows = [
            ({"type": "C_DC_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 7, "DCO": {"dcs": 2}}]}, [7, 10]),
            ({"type": "C_SE_NC_1", "cause": 6, "ca": 1, "objects": [{"ioa": 8, "R32": 2.5, "QOS": {}}]}, [7, 10]),
            ({"type": "C_RP_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QRP": 1}]}, [7]),
            ({"type": "C_SC_NA_1", "cause": 3, "ca": 1, "objects": [{"ioa": 9, "SCO": {"scs": 1}}]}, [45]),
            ({"type": "C_SC_NA_1", "cause": 6, "ca": 9, "objects": [{"ioa": 9, "SCO": {"scs": 1}}]}, [46]),
            # counter interrogation: ACTCON, the counters (cause 37 general, 38 to 41 groups), ACTTERM
            ({"type": "C_CI_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QCC": {"rqt": 5, "frz": 1}}]},
             [7, 37, 10]),
            ({"type": "C_CI_NA_1", "cause": 6, "ca": 1, "objects": [{"ioa": 0, "QCC": {"rqt": 2}}]}, [7, 39, 10]),
            ({"type": "C_CI_NA_1", "cause": 8, "ca": 1, "objects": [{"ioa": 0, "QCC": {"rqt": 5}}]}, [45]),
            ({"type": "C_CS_NA_1", "cause": 6, "ca": 1,
              "objects": [{"ioa": 0, "CP56Time2a": {"text": time.strftime("%Y-%m-%d %H:%M:%S.000")}}]}, [7]),
        ]
        for asdu, expected in rows:
            with self.subTest(type=asdu["type"], cause=asdu["cause"]):
                mark = self.m.mark()
                self.m.send(cmd="asdu", address=1, asdu=asdu)
                self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == expected[-1],
                                start=mark)
                self.assertEqual([c for c, _ in causes(self.m, mark)], expected)
        self.assertEqual(self.c.event("counter interrogation", rqt=5)["frz"], 1)
        clock = self.c.event("clock")
        self.assertLess(abs(clock["offset"]), 2.0, clock)

    def test_misbehaviours_are_survived(self):
        rows = [
            # (one-shot misbehaviour, what the controlling station notices)
            ({"do": "garbage"}, "noise"),
            ({"do": "bad_checksum"}, "timeout"),
            ({"do": "other_address"}, "check"),
            ({"do": "flood", "frames": 5}, "check"),
            ({"do": "silence"}, "timeout"),
            # last: the late answer is taken for the answer to a later request
            ({"do": "late", "seconds": 0.8}, "timeout"),
        ]
        for ioa, (misbehaviour, noticed) in enumerate(rows, 300):
            with self.subTest(**misbehaviour):
                mark = self.m.mark()
                self.c.send(cmd="next", address=2, **misbehaviour)
                self.c.send(cmd="sp", address=2, ioa=ioa, value=1)
                self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == ioa,
                                timeout=10, start=mark)
                if noticed == "noise":
                    self.m.wait_for(lambda l: l.get("noise"), start=mark)
                elif noticed == "check":
                    self.m.wait_for(lambda l: l.get("event") == "check" and not l["ok"], start=mark)
                else:
                    self.m.event("timeout", address=2, start=mark)

    def test_requests_and_repeats_on_demand(self):
        self.m.send(cmd="poll", on=False)
        self.m.send(cmd="ping")
        self.m.event("pong")
        time.sleep(0.1)
        self.c.send(cmd="sp", address=1, ioa=400, value=1, count=2)
        self.c.event("queued", count=2)
        mark_c, mark_m = self.c.mark(), self.m.mark()
        self.m.send(cmd="request", address=1, function="REQ_CLASS1")
        self.m.event("asdu", address=1, start=mark_m)
        # a repeat, then a status request between, then the repeat again: the same answer each time
        for command in ({"cmd": "repeat"}, {"cmd": "request", "function": "REQ_STATUS"}, {"cmd": "repeat"}):
            self.m.send(address=1, **command)
        wait_count(self.m, lambda l: l.get("event") == "asdu", 3, mark_m)
        got = [e["asdu"]["objects"][0]["ioa"] for e in asdu_events(self.m, mark_m)]
        self.assertEqual(got, [400, 400, 400])
        # a status request on a working link leaves it as it is: no new reset
        self.assertEqual(self.m.select(lambda l: l.get("event") == "link ready", mark_m), [])
        # the controlled side logs its repeats itself: wait for them rather than read its lines now
        wait_count(self.c, lambda l: l.get("event") == "repeat", 2, mark_c)
        self.assertGreaterEqual(len(self.c.select(lambda l: l.get("event") == "repeat", mark_c)), 2)
        self.assertEqual(len(self.c.select(lambda l: l.get("event") == "queued", mark_c)), 0)
        # the second event is still there for the next new request
        self.m.send(cmd="request", address=1, function="REQ_CLASS1")
        wait_count(self.m, lambda l: l.get("event") == "asdu", 4, mark_m)

    def test_silent_station_and_acd_always(self):
        mark = self.m.mark()
        self.c.send(cmd="set", address=2, silent=True)
        self.m.event("link lost", address=2, start=mark)
        self.c.send(cmd="sp", address=1, ioa=150, value=1)
        self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["objects"][0]["ioa"] == 150, start=mark)
        self.c.send(cmd="set", address=2, silent=False, acd_always=True)
        mark = self.m.mark()
        self.m.event("link ready", address=2, start=mark)
        self.m.wait_for(lambda l: l.get("dir") == "tx" and l["frame"].get("address") == 2 and
                        l["frame"]["function"] == "REQ_CLASS1", start=mark)


class OverTcpAnd102(unittest.TestCase):
    def test_101_over_tcp(self):
        c = PeerProcess("peer101.py", "--listen", "0")
        try:
            port = c.event("listening")["port"]
            m = PeerProcess("peer101.py", "--role", "controlling", "--connect", "127.0.0.1:%d" % port, *FAST)
            try:
                m.event("link ready", address=1)
                c.send(cmd="me", ioa=10, value=-3.25)
                self.assertEqual(m.event("asdu")["asdu"]["objects"][0]["R32"], -3.25)
            finally:
                m.close()
            c.event("disconnected")
        finally:
            c.close()

    def test_controlling_on_its_own_pty_opened_late(self):
        m = PeerProcess("peer101.py", "--role", "controlling", "--pty", *FAST)
        try:
            path = m.event("pty")["path"]
            m.event("timeout")          # nobody there yet: the stale request is dropped, not stacked
            c = PeerProcess("peer101.py", "--device", path)
            try:
                m.event("link ready")
                c.send(cmd="sp", ioa=3, value=1)
                self.assertEqual(m.event("asdu")["asdu"]["objects"][0]["ioa"], 3)
            finally:
                c.close()
            first = frames(c.lines, "rx")[0]
            self.assertIn(first["function"], ("REQ_STATUS", "RESET_LINK"))
        finally:
            m.close()

    def test_102_record_requests(self):
        pair = Pair(controlled=["--profile", "102"], controlling=["--profile", "102"])
        try:
            pair.m.event("link ready", address=1)
            rows = [
                # (request, [(type, cause, count) answered])
                ({"type": 104, "cause": 6, "ca": 1, "ra": 11, "objects": []}, [(104, 7, 0), (2, 5, 1), (104, 10, 0)]),
                ({"type": 101, "cause": 6, "ca": 1, "ra": 1, "objects": []}, [(101, 7, 0), (101, 10, 0)]),
                ({"type": 100, "cause": 5, "ca": 1, "ra": 0, "objects": []}, [(71, 5, 1)]),
                ({"type": 103, "cause": 5, "ca": 1, "ra": 0, "objects": []}, [(72, 5, 1)]),
            ]
            for request, expected in rows:
                with self.subTest(type=request["type"]):
                    mark = pair.m.mark()
                    pair.m.send(cmd="asdu", asdu=request)
                    last = expected[-1]
                    pair.m.wait_for(lambda l: l.get("event") == "asdu" and (l["asdu"]["type"], l["asdu"]["cause"]) ==
                                    last[:2], start=mark)
                    got = [(e["asdu"]["type"], e["asdu"]["cause"], e["asdu"]["count"]) for e in asdu_events(pair.m, mark)]
                    self.assertEqual(got, expected)
                    self.assertTrue(all(e["asdu"]["ra"] == request["ra"] for e in asdu_events(pair.m, mark)))
        finally:
            pair.close()


class Balanced(unittest.TestCase):
    def setUp(self):
        self.c = PeerProcess("peer101.py", "--pty", "--mode", "balanced", "--link", "1", *FAST)
        path = self.c.event("pty")["path"]
        self.m = PeerProcess("peer101.py", "--role", "controlling", "--mode", "balanced", "--device", path,
                             "--link", "1", *FAST)

    def tearDown(self):
        self.m.close()
        self.c.close()

    def test_both_ways_with_repeat(self):
        self.c.event("link ready")
        self.m.event("link ready")
        self.c.send(cmd="sp", ioa=100, value=1)
        self.m.event("asdu")
        # the controlling station does not ACK once: the controlled one repeats with the same FCB
        mark_c, mark_m = self.c.mark(), self.m.mark()
        self.m.send(cmd="next", do="drop")
        self.m.send(cmd="ping", id="drop")
        self.m.event("pong", id="drop")
        self.c.send(cmd="me", ioa=200, value=2.0)
        self.c.event("timeout", start=mark_c)
        self.m.event("repeat", start=mark_m)
        # a command from the controlling side, answered by the controlled station's own SEND/CONFIRM
        mark = self.m.mark()
        self.m.send(cmd="sc", ioa=5, value=1, select=0)
        self.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == 10, start=mark)
        self.m.send(cmd="test")
        self.c.wait_for(lambda l: l.get("dir") == "rx" and l["frame"].get("function") == "TEST_LINK")
        self.m.close()
        self.c.close()
        for peer, own_dir in ((self.c, 0), (self.m, 1)):
            sent = frames(peer.lines, "tx")
            self.assertTrue(all(f["dir"] == own_dir for f in sent if "dir" in f), peer)
            fcbs = [f["fcb"] for f in sent if f.get("prm") == 1 and f["fcv"]]
            self.assertEqual(fcbs[0], 1)
            self.assertEqual([l for l in peer.lines if l.get("event") == "check" and not l["ok"]], [])
        c_fcbs = [f["fcb"] for f in frames(self.c.lines, "tx") if f.get("prm") == 1 and f["fcv"]]
        repeats = sum(1 for a, b in zip(c_fcbs, c_fcbs[1:]) if a == b)
        self.assertGreaterEqual(repeats, 1, c_fcbs)
        self.assertEqual(repeats, len(self.c.select(lambda l: l.get("event") == "repeat sent" and
                                                    l.get("function") in FCV_NAMES)), c_fcbs)


class OnDemandOnly(unittest.TestCase):
    """The controlling station with --passive sends only what it is asked for until 'start'; a
    balanced secondary confirms with the single character E5 when asked to."""

    def test_passive_primary_waits_for_start(self):
        pair = Pair(controlling=["--passive"])
        try:
            pair.m.send(cmd="request", function="REQ_CLASS2")
            pair.m.event("check", request="REQ_CLASS2")
            pair.m.send(cmd="ping", id="held")
            pair.m.event("pong", id="held")
            time.sleep(0.3)
            sent = [f["function"] for f in frames(pair.m.lines, "tx")]
            self.assertEqual(set(sent), {"REQ_CLASS2"}, sent)
            self.assertEqual(pair.m.select(lambda l: l.get("event") == "link ready"), [])
            pair.m.send(cmd="start")
            pair.m.event("link ready")
        finally:
            pair.close()

    def test_balanced_ack_as_e5(self):
        c = PeerProcess("peer101.py", "--pty", "--mode", "balanced", "--link", "1", *FAST)
        m = None
        try:
            path = c.event("pty")["path"]
            m = PeerProcess("peer101.py", "--role", "controlling", "--mode", "balanced", "--device", path,
                            "--link", "1", *FAST)
            c.event("link ready")
            m.send(cmd="set", ack="e5")
            m.send(cmd="ping", id="e5")
            m.event("pong", id="e5")
            mark = c.mark()
            c.send(cmd="sp", ioa=100, value=1)
            m.event("asdu")
            check = c.wait_for(lambda l: l.get("event") == "check" and l.get("request") == "USER_DATA_CONFIRM",
                               start=mark)
            self.assertEqual((check["ok"], check["answer"]), (True, "E5"), check)
            self.assertEqual(c.select(lambda l: l.get("event") == "timeout", mark), [])
        finally:
            if m:
                m.close()
            c.close()


class ScriptedCounterpart(unittest.TestCase):
    """Frames written by hand with iec60870, against the controlled station: the control octets of
    its answers, octet for octet."""

    def test_answers_octet_for_octet(self):
        c = PeerProcess("peer101.py", "--pty", "--addresses", "3")
        try:
            path = c.event("pty")["path"]
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            profile = iec.profile_101()
            splitter = iec.StreamSplitter(profile)

            def ask(octets_hex, wait=True):
                os.write(fd, iec.from_hex(octets_hex))
                if not wait:
                    return None
                got = []
                while not got:
                    ready, _, _ = select.select([fd], [], [], 3)
                    self.assertTrue(ready, "no answer to " + octets_hex)
                    got = [o for k, o in splitter.feed(os.read(fd, 512)) if k == "frame"]
                return iec.to_hex(got[0])
            rows = [
                ("10 49 03 4C 16", "10 0B 03 0E 16"),      # status of link -> status
                ("10 40 03 43 16", "10 00 03 03 16"),      # reset of link -> ACK
                ("10 7B 03 7E 16", "10 09 03 0C 16"),      # class 2, FCB 1 -> no data
                ("10 7B 03 7E 16", "10 09 03 0C 16"),      # the same again: a repeat
            ]
            for request, answer in rows:
                self.assertEqual(ask(request), answer, request)
            c.event("repeat", address=3)
            c.send(cmd="sp", address=3, ioa=1, value=1)
            c.event("queued")
            self.assertEqual(ask("10 5B 03 5E 16"), "10 29 03 2C 16")   # class 2: no data, ACD set
            answer = ask("10 7A 03 7D 16")                               # class 1: the event
            self.assertEqual(answer, iec.to_hex(iec.encode_frame({"frame": "variable", "c": 0x08, "address": 3, "asdu": {
                "type": 1, "cause": 3, "ca": 3, "objects": [{"ioa": 1, "SIQ": {"spi": 1}}]}}, profile)))
            self.assertIsNone(ask("10 49 04 4D 16", wait=False))         # another station: silence
            no_reply = iec.encode_frame({"frame": "variable", "prm": 1, "fc": 4, "address": 3, "asdu": {
                "type": "C_SC_NA_1", "cause": 6, "ca": 3, "objects": [{"ioa": 8, "SCO": {"scs": 1}}]}}, profile)
            self.assertIsNone(ask(iec.to_hex(no_reply), wait=False))      # user data, no reply
            c.event("command", ioa=8)
            # odd input: a secondary frame, E5, a cut ASDU, an unknown type, a command without
            # objects, a frame too short for its address: no fault, no answer to any of them
            odd = [iec.encode_frame({"frame": "fixed", "prm": 0, "fc": 0, "address": 3}, profile),
                   bytes([0xE5]),
                   iec.encode_frame({"frame": "variable", "prm": 1, "fc": 4, "address": 3, "user": "2D 01 06"}, profile),
                   iec.encode_frame({"frame": "variable", "prm": 1, "fc": 4, "address": 3,
                                     "user": "C8 01 06 03 01 00 00"}, profile),
                   iec.encode_frame({"frame": "variable", "prm": 1, "fc": 4, "address": 3, "user": "2D 00 06 03"}, profile),
                   iec.from_hex("68 01 01 68 44 44 16")]
            for octets in odd:
                self.assertIsNone(ask(iec.to_hex(octets), wait=False))
            c.send(cmd="ping", id="odd")
            c.event("pong", id="odd")
            # overheard: another master's poll and the station's answer, both on the line
            c.send(cmd="me", address=3, ioa=2, value=0.5, **{"class": 2})
            c.event("queued", type="M_ME_NC_1")
            c.send(cmd="overheard", address=3, function="REQ_CLASS2")
            got = []
            while len(got) < 2:
                ready, _, _ = select.select([fd], [], [], 3)
                self.assertTrue(ready)
                got += [iec.decode_frame(o, profile) for k, o in splitter.feed(os.read(fd, 512)) if k == "frame"]
            self.assertEqual((got[0]["prm"], got[0]["fc"], got[0]["fcv"]), (1, 11, 1))
            self.assertEqual((got[1]["prm"], got[1]["fc"], got[1]["asdu"]["type"]), (0, 8, 13))
            os.close(fd)
        finally:
            c.close()


class AnswersUnderOptions(unittest.TestCase):
    """The controlled station's answers with its lasting options, octet for octet (link address 5)."""

    ROWS = [
        # (options, request, answer)
        ({}, "10 40 05 45 16", "10 00 05 05 16"),                       # reset of link: ACK
        ({"ack": "e5"}, "10 40 05 45 16", "E5"),                        # ... as E5
        ({"nack": True}, "10 40 05 45 16", "10 01 05 06 16"),           # ... NACK
        ({}, "10 7B 05 80 16", "10 09 05 0E 16"),                       # class 2, empty: NO_DATA
        ({"no_data": "e5"}, "10 5B 05 60 16", "E5"),                    # ... as E5
        ({"acd_always": True}, "10 7B 05 80 16", "10 29 05 2E 16"),     # ACD always set
        ({"dfc": True}, "10 49 05 4E 16", "10 1B 05 20 16"),            # status with DFC
    ]

    def test_rows(self):
        c = PeerProcess("peer101.py", "--pty", "--addresses", "5")
        try:
            path = c.event("pty")["path"]
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            splitter = iec.StreamSplitter(iec.profile_101())
            for options, request, answer in self.ROWS:
                with self.subTest(options=options, request=request):
                    reset = {"ack": "fixed", "nack": False, "no_data": "nack", "acd_always": False, "dfc": False}
                    mark = c.mark()
                    c.send(cmd="set", address=5, **dict(reset, **options))
                    c.send(cmd="ping")
                    c.event("pong", start=mark)
                    os.write(fd, iec.from_hex(request))
                    got = []
                    while not got:
                        ready, _, _ = select.select([fd], [], [], 3)
                        self.assertTrue(ready, "no answer")
                        got = [o for k, o in splitter.feed(os.read(fd, 512)) if k == "frame"]
                    self.assertEqual(iec.to_hex(got[0]), answer)
            os.close(fd)
        finally:
            c.close()


class CaptureJudgedByTshark(unittest.TestCase):
    def test_capture_has_nothing_malformed(self):
        if shutil.which("tshark") is None:
            if IN_CI:
                self.fail("tshark is missing (CI=true)")
            self.skipTest("tshark is not installed")
        folder = tempfile.mkdtemp(prefix="peer101-pcap-")
        try:
            path = os.path.join(folder, "run.pcap")
            pair = Pair(controlled=["--pcap", path, "--cot", "2", "--ca", "2", "--ioa", "3"],
                        controlling=["--cot", "2", "--ca", "2", "--ioa", "3"])
            pair.m.event("link ready")
            pair.c.send(cmd="sp", ioa=100, value=1)
            pair.c.send(cmd="me", ioa=200, value=1.5)
            pair.c.send(cmd="next", do="garbage")
            pair.m.send(cmd="sc", ioa=5, value=1)
            pair.m.wait_for(lambda l: l.get("event") == "asdu" and l["asdu"]["cause"] == 10)
            pair.close()
            result = subprocess.run(["tshark", "-n", "-r", path, "-d", "tcp.port==2405,iec60870_101",
                                     "-o", "iec60870_101.linkaddr_len:1", "-o", "iec60870_101.cot_len:2",
                                     "-o", "iec60870_101.asdu_addr_len:2", "-o", "iec60870_101.asdu_ioa_len:3"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("Malformed", result.stdout)
            for name in ("M_SP_NA_1", "M_ME_NC_1", "C_SC_NA_1"):
                self.assertIn(name, result.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Tests of the meter behind peer101.py --profile 1001 (meter102.py) and of the 102 record
requests with objects: the peer's controlling role sends each request, and the answers are judged
as iec60870.py decodes them, field by field from the record layouts."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from test_peer101 import Pair, asdu_events  # noqa: E402

PASSWORD = 1511506921


def answers(peer, mark, last):
    """The ASDUs the controlling peer got from mark until the one (type, cause) last."""
    peer.wait_for(lambda l: l.get("event") == "asdu" and (l["asdu"]["type"], l["asdu"]["cause"]) == last,
                  start=mark)
    return [e["asdu"] for e in asdu_events(peer, mark)]


class Meter(unittest.TestCase):
    def setUp(self):
        self.pair = Pair(controlled=["--profile", "1001", "--password", str(PASSWORD)],
                         controlling=["--profile", "1001"])
        self.pair.m.event("link ready", address=1)

    def tearDown(self):
        self.pair.close()

    def ask(self, request, last):
        mark = self.pair.m.mark()
        self.pair.m.send(cmd="asdu", asdu=dict({"ca": 1, "cause": 5, "ra": 0, "objects": []}, **request))
        return answers(self.pair.m, mark, last)

    def test_password_contract_and_clock(self):
        got = self.ask({"type": 183, "cause": 6, "objects": [{"PASSWORD": PASSWORD}]}, (183, 7))
        self.assertEqual((got[-1]["pn"], got[-1]["objects"][0]["PASSWORD"]), (0, PASSWORD))
        got = self.ask({"type": 183, "cause": 6, "objects": [{"PASSWORD": 5}]}, (183, 7))
        self.assertEqual(got[-1]["pn"], 1)
        got = self.ask({"type": 223, "cause": 6, "ra": 2, "objects": [{"CONTRACT": 2}]}, (223, 7))
        self.assertEqual(got[-1]["ra"], 2)
        got = self.ask({"type": 181, "cause": 6, "objects": [{"CP56Time2b": {"text": "2026-01-02 03:04:05.006"}}]},
                       (181, 7))
        self.assertEqual(got[-1]["pn"], 0)
        clock = self.pair.c.event("meter", what="clock")
        self.assertEqual(clock["got"], "2026-01-02 03:04:05.006")

    def test_records(self):
        cfg = self.ask({"type": 141, "count": 0}, (142, 5))[-1]["objects"][0]["ZIVCFG"]
        self.assertEqual((cfg["u8"], cfg["u16"], cfg["u32"], cfg["text"]), ([1, 3, 8], 0x0102, 123456, "PEER-METER"))
        self.assertEqual(cfg["tenths"], [230.5, 50.1, 1.0, 0.0])
        r205 = self.ask({"type": 204, "ra": 5, "objects": [{"ioa": 1}]}, (205, 5))[-1]
        self.assertEqual((r205["ra"], r205["objects"][0]["ioa"]), (5, 1))
        self.assertEqual(r205["objects"][0]["ZIV205"]["pairs"][2], [3.0, -2])
        idmae = self.ask({"type": 212, "ra": 3, "objects": [{"AJUSTES": {"lng": 20, "cnj": 5, "grp": 4}}]}, (211, 5))
        self.assertEqual(idmae[-1]["objects"][0]["PARAMETERS"]["idmae"], "PEER IDMAE")
        written = self.ask({"type": 206, "ra": 3, "objects": [{"AJUSTES": {"lng": 12, "cnj": 9, "grp": 2},
                                                              "PARAMETERS": {"numbers": [1.15, 2.25, 3]}}]},
                           (206, 54))
        self.assertEqual(written[-1]["objects"][0]["PARAMETERS"]["hundredths"], [115, 225, 300])
        self.ask({"type": 207, "cause": 6, "ra": 3, "objects": [{"AJUSTES": {"lng": 12, "cnj": 9, "grp": 2}}]},
                 (207, 7))
        back = self.ask({"type": 212, "ra": 3, "objects": [{"AJUSTES": {"lng": 12, "cnj": 9, "grp": 2}}]}, (211, 5))
        self.assertEqual(back[-1]["objects"][0]["PARAMETERS"]["hundredths"], [115, 225, 300])
        dip = self.ask({"type": 253, "count": 0, "ra": 223}, (254, 5))[-1]
        self.assertEqual((dip["ra"], dip["objects"][0]["VTCD"]["duration"]), (223, 300))
        sequence = self.ask({"type": 253, "count": 0, "ra": 210}, (254, 5))[-1]
        self.assertEqual(sequence["objects"][0]["VTCD"]["sequence"], [0.5, 1.5, 2.5, 3.5, 4.5, 5.5])

    def test_ree_requests(self):
        times = {"start": {"text": "2026-01-01 00:00:00.000"}, "end": {"text": "2026-01-02 00:00:00.000"}}
        got = self.ask({"type": 189, "ra": 10, "objects": [dict(times, ioa=9)]}, (189, 10))
        self.assertEqual([(a["type"], a["cause"]) for a in got], [(189, 7), (139, 5), (139, 5), (139, 5), (189, 10)])
        self.assertEqual(len(got[1]["objects"][0]["BLOCK"]["entries"]), 8)
        self.assertEqual(got[1]["objects"][0]["BLOCK"]["entries"][0]["flags"], ["CY"])
        got = self.ask({"type": 102, "ra": 10, "objects": [times]}, (102, 10))
        self.assertEqual([(a["type"], a["cause"]) for a in got], [(102, 7), (1, 5), (1, 5), (1, 5), (102, 10)])
        self.assertEqual(got[2]["objects"][0]["EVENT"]["sva"], 2)
        self.pair.c.send(cmd="set", answer="neg")
        self.pair.c.send(cmd="ping", id="neg")
        self.pair.c.event("pong", id="neg")
        got = self.ask({"type": 102, "ra": 10, "objects": [times]}, (102, 7))
        self.assertEqual(got[-1]["pn"], 1)

    def test_faults(self):
        self.pair.c.send(cmd="set", fault="cut")
        self.pair.c.send(cmd="ping", id="cut")
        self.pair.c.event("pong", id="cut")
        got = self.ask({"type": 141, "count": 0}, (142, 5))
        self.assertIn("error", got[-1])


class RecordRequestsWithObjects(unittest.TestCase):
    def test_120_confirmed_and_terminated(self):
        pair = Pair(controlled=["--profile", "102"], controlling=["--profile", "102"])
        try:
            pair.m.event("link ready", address=1)
            request = {"type": 120, "cause": 5, "ca": 1, "ra": 5, "objects": [
                {"first": 1, "last": 10, "start": {"text": "2026-01-01 00:00:00.000"},
                 "end": {"text": "2026-01-02 00:00:00.000"}}]}
            mark = pair.m.mark()
            pair.m.send(cmd="asdu", asdu=request)
            got = answers(pair.m, mark, (120, 10))
            self.assertEqual([(a["type"], a["cause"], a["ra"]) for a in got], [(120, 7, 5), (120, 10, 5)])
        finally:
            pair.close()


if __name__ == "__main__":
    unittest.main()

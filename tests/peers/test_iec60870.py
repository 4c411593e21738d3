#!/usr/bin/env python3
"""Tests of the independent IEC 60870-5 peer: vectors worked out from the standards by hand, the
examples of the driver's frame and element descriptions, round trips of every type of both type
lists over several field sizes, the pcap writer judged by tshark, and the script player over TCP
and a pseudo-terminal.

tshark is skipped where it is missing, unless CI=true."""

import json
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import iec60870 as iec  # noqa: E402

PEER = os.path.join(HERE, "iec60870.py")
IN_CI = os.environ.get("CI") == "true"


def h(text):
    return iec.from_hex(text)


class FrameVectors(unittest.TestCase):
    """FT1.2 frames and APCIs, octet for octet."""

    ROWS = [
        # (profile, fields, octets)
        (iec.profile_101(link_octets=1), {"frame": "fixed", "c": 0x49, "address": 3}, "10 49 03 4C 16"),
        (iec.profile_101(link_octets=2), {"frame": "fixed", "c": 0x0B, "address": 0x0102}, "10 0B 02 01 0E 16"),
        # no address at all: the checksum covers C alone
        (iec.profile_101(link_octets=0), {"frame": "fixed", "c": 0x5B}, "10 5B 5B 16"),
        (iec.profile_101(link_octets=1), {"frame": "variable", "c": 0x08, "address": 1,
                                          "user": "64 01 06 01 00 00 00 14"},
         "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16"),
        (iec.profile_101(link_octets=0), {"frame": "variable", "c": 0x53, "user": "64 01 06 01 00 00 14"},
         "68 08 08 68 53 64 01 06 01 00 00 14 D3 16"),
        (iec.profile_101(), {"frame": "single", "char": 0xE5}, "E5"),
        (iec.profile_101(), {"frame": "single", "char": 0xA2}, "A2"),
        (iec.profile_104(), {"frame": "U", "u": "STARTDT_ACT"}, "68 04 07 00 00 00"),
        (iec.profile_104(), {"frame": "U", "u": "STARTDT_CON"}, "68 04 0B 00 00 00"),
        (iec.profile_104(), {"frame": "U", "u": "STOPDT_ACT"}, "68 04 13 00 00 00"),
        (iec.profile_104(), {"frame": "U", "u": "STOPDT_CON"}, "68 04 23 00 00 00"),
        (iec.profile_104(), {"frame": "U", "u": "TESTFR_ACT"}, "68 04 43 00 00 00"),
        (iec.profile_104(), {"frame": "U", "u": "TESTFR_CON"}, "68 04 83 00 00 00"),
        (iec.profile_104(), {"frame": "S", "nr": 5}, "68 04 01 00 0A 00"),
        (iec.profile_104(), {"frame": "S", "nr": 0x7FFF}, "68 04 01 00 FE FF"),
        (iec.profile_104(), {"frame": "I", "ns": 300, "nr": 5, "user": ""}, "68 04 58 02 0A 00"),
    ]

    def test_rows_encode_and_decode(self):
        for profile, fields, octets in self.ROWS:
            with self.subTest(octets=octets):
                self.assertEqual(iec.to_hex(iec.encode_frame(fields, profile)), octets)
                decoded = iec.decode_frame(h(octets), profile)
                for key, value in fields.items():
                    self.assertEqual(decoded[key], value, key)

    def test_control_field_parts(self):
        profile = iec.profile_101(link_octets=1)
        # primary, FCB, FCV, function 3 (user data, confirm expected)
        self.assertEqual(iec.encode_frame({"frame": "fixed", "prm": 1, "fcb": 1, "fcv": 1, "fc": 3,
                                           "address": 1}, profile), h("10 73 01 74 16"))
        # secondary with ACD: answer 0 (ACK) asking for class 1
        decoded = iec.decode_frame(h("10 20 01 21 16"), profile)
        self.assertEqual((decoded["prm"], decoded["acd"], decoded["dfc"], decoded["fc"]), (0, 1, 0, 0))

    def test_frame_too_long_for_l(self):
        profile = iec.profile_101(link_octets=1)
        with self.assertRaises(ValueError):
            iec.encode_frame({"frame": "variable", "c": 8, "address": 1, "user": "00 " * 254}, profile)
        self.assertEqual(len(iec.encode_frame({"frame": "variable", "c": 8, "address": 1,
                                               "user": "00 " * 253}, profile)), 261)
        with self.assertRaises(ValueError):
            iec.encode_frame({"frame": "I", "user": "00 " * 250}, iec.profile_104())

    def test_bad_frames_are_refused(self):
        rows = [
            (iec.profile_101(link_octets=1), "E5 00"),                       # single char plus one
            (iec.profile_101(link_octets=1), "10 49 03 4C"),                 # fixed, one octet short
            (iec.profile_101(link_octets=1), "10 49 03 4D 16"),              # checksum
            (iec.profile_101(link_octets=1), "68 0A 0B 68 08 01 64 01 06 01 00 00 00 14 89 16"),  # L differ
            (iec.profile_101(link_octets=1), "68 0A 0A 69 08 01 64 01 06 01 00 00 00 14 89 16"),  # 2nd start
            (iec.profile_101(link_octets=2), "68 01 01 68 08 08 16"),        # L below control + address
            (iec.profile_101(link_octets=1), "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 17"),  # stop
            (iec.profile_104(), "68 04 01 00 0B 00"),                        # S-format, bit 0 of c3
            (iec.profile_104(), "68 04 07 00 00 01"),                        # U-format with c4 = 1
            (iec.profile_104(), "68 05 07 00 00 00"),                        # L is not length - 2
            (iec.profile_104(), "68 02 07 00"),                              # L below 4
            (iec.profile_104(), "10 04 07 00 00 00"),                        # only 0x68 starts an APDU
            (iec.profile_104(), "68 04 03 00 00 00"),                        # no such U code
        ]
        for profile, octets in rows:
            with self.subTest(octets=octets):
                self.assertEqual(iec.decode_frame(h(octets), profile)["frame"], "invalid")

    def test_sequence_numbers(self):
        for ns, nr in [(0, 0), (1, 1), (127, 128), (300, 5), (0x7FFF, 0x7FFF)]:
            octets = iec.encode_frame({"frame": "I", "ns": ns, "nr": nr, "user": "64 01 06 00 01 00 00 00 00 14"},
                                      iec.profile_104())
            decoded = iec.decode_frame(octets, iec.profile_104())
            self.assertEqual((decoded["ns"], decoded["nr"]), (ns, nr))
            self.assertEqual(decoded["asdu"]["name"], "C_IC_NA_1")


class ElementVectors(unittest.TestCase):
    """Information elements, each octet worked out from the element's definition."""

    ROWS = [
        (iec.SIQ, "F1", {"spi": 1, "bl": 1, "sb": 1, "nt": 1, "iv": 1}),
        (iec.SIQ, "00", {"spi": 0, "bl": 0, "sb": 0, "nt": 0, "iv": 0}),
        (iec.DIQ, "12", {"dpi": 2, "bl": 1, "sb": 0, "nt": 0, "iv": 0}),
        (iec.DIQ, "83", {"dpi": 3, "bl": 0, "sb": 0, "nt": 0, "iv": 1}),
        (iec.QDS, "81", {"ov": 1, "bl": 0, "sb": 0, "nt": 0, "iv": 1}),
        (iec.QDS, "20", {"ov": 0, "bl": 0, "sb": 1, "nt": 0, "iv": 0}),
        (iec.QDP, "48", {"ei": 1, "bl": 0, "sb": 0, "nt": 1, "iv": 0}),
        (iec.VTI, "7F", {"value": -1, "t": 0}),
        (iec.VTI, "BF", {"value": 63, "t": 1}),
        (iec.VTI, "40", {"value": -64, "t": 0}),
        (iec.NVA, "FF 7F", 32767 / 32768),
        (iec.NVA, "00 40", 0.5),
        (iec.NVA, "00 80", -1.0),
        (iec.SVA, "D2 04", 1234),
        (iec.SVA, "FF FF", -1),
        (iec.R32, "00 00 C0 3F", 1.5),
        (iec.R32, "00 00 80 BF", -1.0),
        (iec.BCR, "05 00 00 00 A3", {"counter": 5, "sq": 3, "cy": 1, "ca": 0, "iv": 1}),
        (iec.BCR, "FF FF FF FF 40", {"counter": -1, "sq": 0, "cy": 0, "ca": 1, "iv": 0}),
        (iec.SEP, "0A", {"es": 2, "ei": 1, "bl": 0, "sb": 0, "nt": 0, "iv": 0}),
        (iec.SPE, "21", {"gs": 1, "sl1": 0, "sl2": 0, "sl3": 0, "sie": 0, "srd": 1}),
        (iec.OCI, "0F", {"gc": 1, "cl1": 1, "cl2": 1, "cl3": 1}),
        (iec.BSI, "78 56 34 12", 0x12345678),
        (iec.FBP, "AA 55", 0x55AA),
        (iec.SCO, "81", {"scs": 1, "qu": 0, "se": 1}),
        (iec.SCO, "05", {"scs": 1, "qu": 1, "se": 0}),
        (iec.DCO, "83", {"dcs": 3, "qu": 0, "se": 1}),
        (iec.DCO, "0E", {"dcs": 2, "qu": 3, "se": 0}),
        (iec.RCO, "02", {"rcs": 2, "qu": 0, "se": 0}),
        (iec.CP16TIME2A, "E8 03", 1000),
        (iec.COI, "81", {"cause": 1, "bs": 1}),
        (iec.QOI, "14", 20),
        (iec.QCC, "45", {"rqt": 5, "frz": 1}),
        (iec.QPM, "C1", {"kpa": 1, "lpc": 1, "pop": 1}),
        (iec.QPA, "03", 3),
        (iec.QOC, "88", {"qu": 2, "se": 1}),
        (iec.QRP, "01", 1),
        (iec.QOS, "85", {"ql": 5, "se": 1}),
        (iec.SCD, "01 00 FF 00", {"st": 1, "cd": 0xFF}),
        (iec.CP24TIME2A, "39 30 85", {"ms": 12345, "minute": 5, "iv": 1}),
        (iec.IT4, "05 00 00 00 A3", {"counter": 5, "sq": 3, "cy": 1, "ca": 0, "iv": 1}),
        (iec.IT3, "FF FF FF 00", {"counter": -1, "sq": 0, "cy": 0, "ca": 0, "iv": 0}),
        (iec.IT2, "00 80 1F", {"counter": -32768, "sq": 31, "cy": 0, "ca": 0, "iv": 0}),
        (iec.PRODINFO, "6C 2A 04 03 02 01", {"month": 12, "year": 6, "manufacturer": 42, "product": 0x01020304}),
        (iec.SPI102, "03", {"spi": 1, "spq": 1}),
        (iec.ADDR, "07", 7),
    ]

    def test_rows(self):
        for element, octets, value in self.ROWS:
            with self.subTest(element=element.name, octets=octets):
                self.assertEqual(len(h(octets)), element.size)
                self.assertEqual(element.decode(h(octets)), value)
                self.assertEqual(iec.to_hex(element.encode(value)), octets)

    def test_nva_saturates(self):
        self.assertEqual(iec.NVA.encode(1.0), h("FF 7F"))
        self.assertEqual(iec.NVA.encode(-1.0), h("00 80"))
        self.assertEqual(iec.NVA.encode(-0.00001), h("00 00"))

    def test_cp56time2a(self):
        # Saturday 26 December 2026, 19:00:12.345 (day of week 6)
        value = iec.CP56TIME2A.decode(h("39 30 00 13 DA 0C 1A"))
        self.assertEqual((value["ms"], value["minute"], value["hour"], value["day"], value["dow"],
                          value["month"], value["year"], value["iv"], value["su"]),
                         (12345, 0, 19, 26, 6, 12, 26, 0, 0))
        self.assertEqual(value["text"], "2026-12-26 19:00:12.345")
        self.assertEqual(iec.CP56TIME2A.encode({"text": "2026-12-26 19:00:12.345"}), h("39 30 00 13 DA 0C 1A"))
        # IV in bit 7 of the minute, SU in bit 7 of the hour; Sunday is 7
        self.assertEqual(iec.CP56TIME2A.encode({"text": "2027-03-28 02:59:59.999", "iv": 1, "su": 1}),
                         h("5F EA BB 82 FC 03 1B"))
        self.assertEqual(iec.CP56TIME2A.decode(h("00 00 00 00 01 01 45"))["text"][:4], "2069")
        self.assertEqual(iec.CP56TIME2A.decode(h("00 00 00 00 01 01 46"))["text"][:4], "1970")

    def test_cp40_and_cp56_of_102(self):
        # 26 December 2026 19:15, Saturday, TIS and SU set, ETI 1, PTI 2
        cp40 = iec.CP40TIME2A.decode(h("4F 93 DA 9C 1A"))
        self.assertEqual((cp40["minute"], cp40["tis"], cp40["iv"], cp40["hour"], cp40["su"], cp40["day"],
                          cp40["dow"], cp40["month"], cp40["eti"], cp40["pti"], cp40["year"]),
                         (15, 1, 0, 19, 1, 26, 6, 12, 1, 2, 26))
        self.assertEqual(iec.CP40TIME2A.encode(cp40), h("4F 93 DA 9C 1A"))
        # milliseconds 345 in bits 0-9, seconds 12 in bits 10-15
        cp56 = iec.CP56TIME2B.decode(h("59 31 0F 13 DA 0C 1A"))
        self.assertEqual((cp56["millisecond"], cp56["second"], cp56["minute"]), (345, 12, 15))
        self.assertEqual(cp56["text"], "2026-12-26 19:15:12.345")
        self.assertEqual(iec.CP56TIME2B.encode({"text": "2026-12-26 19:15:12.345"}), h("59 31 0F 13 DA 0C 1A"))

    def test_out_of_range_values_are_refused(self):
        for element, value in [(iec.DIQ, {"dpi": 4}), (iec.VTI, {"value": 64}), (iec.SVA, 40000),
                               (iec.BSI, -1), (iec.QOS, {"ql": 128}), (iec.SIQ, {"spx": 1}),
                               (iec.IT2, {"counter": 40000})]:
            with self.subTest(element=element.name, value=value):
                with self.assertRaises(ValueError):
                    element.encode(value)


def sample_object(row, k):
    """A plausible object of the type with values that vary with k."""
    obj = {}
    for key, element in row.elements:
        if isinstance(element, iec.BitsElement):
            value = {}
            for f in element.fields:
                width = f[2]
                value[f[0]] = (k * 7 + f[1]) % ((1 << (width - 1)) if len(f) > 3 else (1 << width))
            obj[key] = value
        elif isinstance(element, iec.CounterElement):
            obj[key] = {"counter": -k - 1, "sq": k % 32, "cy": k & 1, "ca": 0, "iv": (k >> 1) & 1}
        elif element is iec.NVA:
            obj[key] = (k - 3) / 8.0
        elif element is iec.R32:
            obj[key] = k * 1.25 - 2.0
        elif element is iec.SVA:
            obj[key] = -1000 * k
        elif isinstance(element, iec.UIntElement):
            obj[key] = (k * 37 + 5) % (1 << (8 * element.size))
        elif element is iec.SCD:
            obj[key] = {"st": k, "cd": 0xFFFF - k}
        elif element is iec.CP56TIME2A:
            obj[key] = {"text": "2026-12-%02d 19:%02d:%02d.%03d" % (1 + k, k, k, k * 3), "iv": k & 1}
        elif element is iec.CP24TIME2A:
            obj[key] = {"ms": 1000 * k + 1, "minute": k, "iv": k & 1}
        elif element in (iec.CP40TIME2A, iec.CP56TIME2B):
            obj[key] = {"text": "2026-12-%02d 19:%02d:%02d.%03d" % (1 + k, k, k, k), "tis": k & 1}
        elif element is iec.PRODINFO:
            obj[key] = {"month": 1 + k, "year": k, "manufacturer": 200, "product": 123456 + k}
        else:
            raise AssertionError("no sample for %s" % element.name)
    return obj


PROFILES = [
    ("104", iec.profile_104()),
    ("101 small", iec.profile_101(link_octets=1, cot_octets=1, ca_octets=1, ioa_octets=1)),
    ("101 default", iec.profile_101()),
    ("101 large", iec.profile_101(link_octets=2, cot_octets=2, ca_octets=2, ioa_octets=3)),
    ("101 no link address", iec.profile_101(link_octets=0, cot_octets=2, ca_octets=2, ioa_octets=2)),
    ("102", iec.profile_102()),
    ("102 small", iec.profile_102(link_octets=1, ioa_octets=1, ca_octets=1)),
]


class AsduRoundTrips(unittest.TestCase):
    def test_every_type_of_both_tables(self):
        for label, profile in PROFILES:
            for type_id, row in sorted(profile.types.items()):
                for sq in ((0, 1) if row.ioa else (0,)):
                    count = 3 if row.elements or row.ioa else 1
                    objects = [sample_object(row, k) for k in range(count)]
                    ioa_limit = 1 << (8 * profile.ioa_octets)
                    for k, obj in enumerate(objects):
                        if row.ioa:
                            obj["ioa"] = (100 + (k if sq else 11 * k)) % ioa_limit
                    asdu = {"type": row.name, "sq": sq, "cause": 3, "ca": 1, "objects": objects}
                    if row.trailer is not None:
                        asdu["time"] = {"text": "2026-12-26 19:00"}
                    frame = ({"frame": "I", "ns": 1, "nr": 2, "asdu": asdu} if profile.link == iec.APCI
                             else {"frame": "variable", "c": 0x08, "address": 1, "asdu": asdu})
                    with self.subTest(profile=label, type=row.name, sq=sq):
                        octets = iec.encode_frame(frame, profile)
                        decoded = iec.decode_frame(octets, profile)
                        self.assertNotIn("error", decoded)
                        self.assertNotIn("error", decoded["asdu"])
                        self.assertEqual(decoded["asdu"]["type"], type_id)
                        self.assertEqual(len(decoded["asdu"]["objects"]), count)
                        header = 3 + (profile.cot_octets - 1) + profile.ca_octets + (1 if profile.record_address else 0)
                        ioas = (0 if not row.ioa else profile.ioa_octets * (1 if sq else count))
                        trailer = row.trailer.size if row.trailer else 0
                        self.assertEqual(len(iec.from_hex(decoded["user"])),
                                         header + ioas + count * row.object_size + trailer)
                        # the decoded fields encode to the same octets
                        self.assertEqual(iec.encode_frame(decoded, profile), octets)
                        for k, obj in enumerate(decoded["asdu"]["objects"]):
                            if row.ioa:
                                self.assertEqual(obj["ioa"], objects[k]["ioa"])

    def test_header_vectors(self):
        # C_IC_NA_1 act to common address 1, IOA 0, QOI 20; 101 with COT 2, CA 2, IOA 3
        octets = h("68 0C 0C 68 08 01 64 01 06 00 01 00 00 00 00 14 89 16")
        decoded = iec.decode_frame(octets, iec.profile_101(1, 2, 2, 3))
        self.assertEqual(decoded["address"], 1)
        asdu = decoded["asdu"]
        self.assertEqual((asdu["name"], asdu["cause"], asdu["oa"], asdu["ca"], asdu["objects"]),
                         ("C_IC_NA_1", 6, 0, 1, [{"ioa": 0, "QOI": 20}]))
        # negative confirmation, test bit, originator 7, CA 0x1234
        asdu = iec.decode_asdu(h("2D 01 C7 07 34 12 01 02 03 81"), iec.profile_104())
        self.assertEqual((asdu["cause"], asdu["pn"], asdu["test"], asdu["oa"], asdu["ca"], asdu["objects"][0]["ioa"]),
                         (7, 1, 1, 7, 0x1234, 0x030201))
        # M_ME_NC_1 of 104 with IOA 100 and 1.5
        self.assertEqual(iec.encode_frame({"frame": "I", "asdu": {"type": 13, "cause": 3, "ca": 1, "objects": [
            {"ioa": 100, "R32": 1.5, "QDS": {}}]}}, iec.profile_104()),
            h("68 12 00 00 00 00 0D 01 03 00 01 00 64 00 00 00 00 C0 3F 00"))
        # SQ = 1: one IOA, then three SIQ
        self.assertEqual(iec.encode_asdu({"type": 1, "sq": 1, "cause": 20, "ca": 1, "objects": [
            {"ioa": 100, "SIQ": {"spi": 1}}, {"SIQ": {}}, {"SIQ": {"spi": 1, "iv": 1}}]}, iec.profile_101()),
            h("01 83 14 01 64 00 01 00 81"))

    def test_102_vectors(self):
        profile = iec.profile_102()
        # M_IT_TA_2, three totals at 1, 2, 3, the common time 26.12.2026 19:15 last
        asdu = iec.decode_asdu(h("02 03 05 01 00 00 01 0A 00 00 00 00 02 0B 00 00 00 01 03 FF FF FF FF 80 "
                                 "0F 13 DA 0C 1A"), profile)
        self.assertEqual((asdu["name"], asdu["ca"], asdu["ra"]), ("M_IT_TA_2", 1, 0))
        self.assertEqual([(o["ioa"], o["IT4"]["counter"]) for o in asdu["objects"]], [(1, 10), (2, 11), (3, -1)])
        self.assertEqual(asdu["objects"][2]["IT4"]["iv"], 1)
        self.assertEqual(asdu["time"]["text"], "2026-12-26 19:15")
        # C_CI_NR_2: totals 1 to 8 from 26.12.2026 00:00 to 19:00, record address 11; no IOA
        octets = iec.encode_asdu({"type": "C_CI_NR_2", "cause": 6, "ca": 1, "ra": 11, "objects": [
            {"first": 1, "last": 8, "start": {"text": "2026-12-26 00:00"}, "end": {"text": "2026-12-26 19:00"}}]},
            profile)
        self.assertEqual(octets, h("78 01 06 01 00 0B 01 08 00 00 DA 0C 1A 00 13 DA 0C 1A"))
        # C_RD_NA_2 carries no object at all
        self.assertEqual(iec.encode_asdu({"type": "C_RD_NA_2", "cause": 5, "ca": 1, "objects": []}, profile),
                         h("64 00 05 01 00 00"))

    def test_short_and_undefined_asdus(self):
        self.assertIn("error", iec.decode_asdu(h("0D 01 03 00 01 00 64 00 00 00 00 C0"), iec.profile_104()))
        self.assertIn("error", iec.decode_asdu(h("0D 01 03 00 01"), iec.profile_104()))
        undefined = iec.decode_asdu(h("29 01 03 00 01 00 01 02"), iec.profile_104())
        self.assertEqual((undefined["type"], undefined["raw"]), (41, "01 02"))
        self.assertIn("error", iec.decode_asdu(h("01 01 03 00 01 00 64 00 00 01 FF"), iec.profile_104()))

    def test_sq_with_wrong_ioa_is_refused(self):
        with self.assertRaises(ValueError):
            iec.encode_asdu({"type": 1, "sq": 1, "cause": 3, "ca": 1, "objects": [
                {"ioa": 100, "SIQ": {}}, {"ioa": 105, "SIQ": {}}]}, iec.profile_104())

    def test_fields_too_large_are_refused(self):
        with self.assertRaises(ValueError):
            iec.encode_frame({"frame": "fixed", "c": 0x49, "address": 300}, iec.profile_101(link_octets=1))
        with self.assertRaises(ValueError):
            iec.encode_asdu({"type": 100, "cause": 6, "ca": 256, "objects": [{"ioa": 0, "QOI": 20}]},
                            iec.profile_101())
        with self.assertRaises(ValueError):
            iec.encode_asdu({"type": 100, "cause": 6, "ca": 1, "objects": [{"ioa": 65536, "QOI": 20}]},
                            iec.profile_101())


class Splitting(unittest.TestCase):
    def test_ft12_stream(self):
        splitter = iec.StreamSplitter(iec.profile_101(link_octets=1))
        pieces = []
        for octet in h("00 FF 10 49 03 4C 16 E5 68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16 68 0A"):
            pieces += splitter.feed(bytes([octet]))
        pieces += splitter.flush()
        self.assertEqual([(k, iec.to_hex(o)) for k, o in pieces], [
            ("noise", "00"), ("noise", "FF"), ("frame", "10 49 03 4C 16"), ("frame", "E5"),
            ("frame", "68 0A 0A 68 08 01 64 01 06 01 00 00 00 14 89 16"), ("partial", "68 0A")])

    def test_apci_stream(self):
        splitter = iec.StreamSplitter(iec.profile_104())
        pieces = splitter.feed(h("10 E5 68 04 07 00 00 00 68 04 43 00")) + splitter.feed(h("00 00")) + splitter.flush()
        self.assertEqual([(k, iec.to_hex(o)) for k, o in pieces], [
            ("noise", "10 E5"), ("frame", "68 04 07 00 00 00"), ("frame", "68 04 43 00 00 00")])


def tshark_or_skip(test):
    if shutil.which("tshark") is None or shutil.which("text2pcap") is None:
        if IN_CI:
            test.fail("tshark is missing (CI=true)")
        test.skipTest("tshark is not installed")


def tshark(*args):
    result = subprocess.run(["tshark", "-n"] + list(args), capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("tshark failed: %s" % result.stderr)
    return result.stdout


class PcapJudgedByTshark(unittest.TestCase):
    def setUp(self):
        tshark_or_skip(self)
        self.folder = tempfile.mkdtemp(prefix="iec60870-test-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_104(self):
        path = os.path.join(self.folder, "run.pcap")
        profile = iec.profile_104()
        frames = [("c2s", {"frame": "U", "u": "STARTDT_ACT"}), ("s2c", {"frame": "U", "u": "STARTDT_CON"}),
                  ("c2s", {"frame": "I", "ns": 0, "nr": 0, "asdu": {"type": "M_ME_NC_1", "cause": 3, "ca": 7, "objects": [
                      {"ioa": 100, "R32": 1.5, "QDS": {}}, {"ioa": 200, "R32": -2.0, "QDS": {"iv": 1}}]}}),
                  ("c2s", {"frame": "I", "ns": 1, "nr": 0, "asdu": {"type": "M_SP_TB_1", "cause": 3, "ca": 7, "objects": [
                      {"ioa": 300, "SIQ": {"spi": 1}, "CP56Time2a": {"text": "2026-12-26 19:00:12.345"}}]}}),
                  ("s2c", {"frame": "S", "nr": 2})]
        with iec.PcapWriter(path, server_port=2404) as pcap:
            for direction, frame in frames:
                pcap.add(direction, iec.encode_frame(frame, profile))
        self.assertEqual(tshark("-r", path, "-q", "-z", "expert,error").strip().count("Malformed"), 0)
        summary = tshark("-r", path)
        self.assertNotIn("Malformed", summary)
        self.assertIn("STARTDT act", summary)
        fields = tshark("-r", path, "-Y", "iec60870_asdu", "-T", "fields", "-e", "iec60870_asdu.typeid",
                        "-e", "iec60870_asdu.causetx", "-e", "iec60870_asdu.addr", "-e", "iec60870_asdu.ioa")
        self.assertEqual(fields.split(), ["13", "3", "7", "100,200", "30", "3", "7", "300"])

    def every_type_pcap(self, profile, port):
        """One frame of every type of the 101/104 table, three objects each."""
        path = os.path.join(self.folder, "types-%d.pcap" % port)
        ids = []
        with iec.PcapWriter(path, server_port=port) as pcap:
            for n, (type_id, row) in enumerate(sorted(iec.TYPES_101.items())):
                objects = [sample_object(row, k) for k in range(3)]
                for k, obj in enumerate(objects):
                    obj["ioa"] = 100 + 11 * k
                asdu = {"type": type_id, "cause": 3, "ca": 1, "objects": objects}
                frame = ({"frame": "I", "ns": n, "nr": 0, "asdu": asdu} if profile.link == iec.APCI
                         else {"frame": "variable", "c": 0x08, "address": 1, "asdu": asdu})
                pcap.add("c2s", iec.encode_frame(frame, profile))
                ids.append(str(type_id))
        return path, ids

    def test_every_type_104(self):
        path, ids = self.every_type_pcap(iec.profile_104(), 2404)
        self.assertNotIn("Malformed", tshark("-r", path))
        self.assertEqual(tshark("-r", path, "-q", "-z", "expert,error").count("Malformed"), 0)
        fields = tshark("-r", path, "-Y", "iec60870_asdu", "-T", "fields", "-e", "iec60870_asdu.typeid",
                        "-e", "iec60870_asdu.ioa").splitlines()
        self.assertEqual([line.split()[0] for line in fields], ids)
        # tshark lists every IOA of most types, only the first of a few
        self.assertTrue(all(line.split()[1] in ("100,111,122", "100") for line in fields), fields)

    def test_every_type_101(self):
        path, ids = self.every_type_pcap(iec.profile_101(1, 1, 1, 2), 2405)
        out = tshark("-r", path, "-d", "tcp.port==2405,iec60870_101", "-o", "iec60870_101.linkaddr_len:1",
                     "-o", "iec60870_101.cot_len:1", "-o", "iec60870_101.asdu_addr_len:1",
                     "-o", "iec60870_101.asdu_ioa_len:2", "-Y", "iec60870_asdu", "-T", "fields",
                     "-e", "iec60870_asdu.typeid", "-e", "_ws.malformed")
        self.assertEqual([line.split()[0] for line in out.splitlines()], ids)
        self.assertTrue(all(len(line.split()) == 1 for line in out.splitlines()), out)

    def test_101_over_tcp(self):
        path = os.path.join(self.folder, "run.pcap")
        profile = iec.profile_101(1, 2, 2, 3)
        with iec.PcapWriter(path, server_port=2405) as pcap:
            pcap.add("c2s", h("68 0C 0C 68 08 01 64 01 06 00 01 00 00 00 00 14 89 16"))
            pcap.add("s2c", iec.encode_frame({"frame": "variable", "c": 0x08, "address": 1, "asdu": {
                "type": "M_ME_NB_1", "sq": 1, "cause": 20, "ca": 1, "objects": [
                    {"ioa": 10, "SVA": 5, "QDS": {}}, {"SVA": -5, "QDS": {"ov": 1}}]}}, profile))
        summary = tshark("-r", path, "-d", "tcp.port==2405,iec60870_101", "-o", "iec60870_101.linkaddr_len:1",
                         "-o", "iec60870_101.cot_len:2", "-o", "iec60870_101.asdu_addr_len:2",
                         "-o", "iec60870_101.asdu_ioa_len:3")
        self.assertNotIn("Malformed", summary)
        self.assertIn("C_IC_NA_1", summary)
        self.assertIn("M_ME_NB_1", summary)

    def test_pcap_command(self):
        path = os.path.join(self.folder, "cli.pcap")
        script = "> 68 04 07 00 00 00\npause 0.5\n< {\"frame\": \"U\", \"u\": \"STARTDT_CON\"}\n"
        result = subprocess.run([sys.executable, PEER, "pcap", "--out", path, "--port", "2404"], input=script,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = tshark("-r", path)
        self.assertIn("STARTDT act", summary)
        self.assertIn("STARTDT con", summary)


class CommandLine(unittest.TestCase):
    def run_peer(self, *args, stdin=None):
        result = subprocess.run([sys.executable, PEER] + list(args), input=stdin, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_decode_then_encode(self):
        out = self.run_peer("decode", "--profile", "101", "--link", "1", "--cot", "2", "--ca", "2", "--ioa", "3",
                            "68 0C 0C 68 08 01 64 01 06 00 01 00 00 00 00 14 89 16")
        frame = json.loads(out)
        self.assertEqual(frame["asdu"]["name"], "C_IC_NA_1")
        again = self.run_peer("encode", "--profile", "101", "--link", "1", "--cot", "2", "--ca", "2", "--ioa", "3",
                              json.dumps(frame))
        self.assertEqual(again.strip(), "68 0C 0C 68 08 01 64 01 06 00 01 00 00 00 00 14 89 16")

    def test_decode_several_frames(self):
        out = self.run_peer("decode", "68 04 07 00 00 00 / 68 04 01 00 0A 00").splitlines()
        self.assertEqual([json.loads(line)["frame"] for line in out], ["U", "S"])


class Playing(unittest.TestCase):
    def test_over_tcp(self):
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        received = bytearray()

        def station():
            connection, _ = server.accept()
            with connection:
                while len(received) < 6:
                    received.extend(connection.recv(64))
                connection.sendall(h("68 04 0B 00 00 00 55 68 04 43 00 00 00"))
                while len(received) < 12:
                    chunk = connection.recv(64)
                    if not chunk:
                        break
                    received.extend(chunk)

        thread = threading.Thread(target=station)
        thread.start()
        result = subprocess.run([sys.executable, PEER, "play", "--connect", "127.0.0.1:%d" % port,
                                 "-e", "auto on", "-e", "send {\"frame\": \"U\", \"u\": \"STARTDT_ACT\"}",
                                 "-e", "wait 2 5"], capture_output=True, text=True, timeout=60)
        thread.join(10)
        server.close()
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        records = [json.loads(line) for line in result.stdout.splitlines()]
        rx = [(r["kind"], r["hex"]) for r in records if r.get("dir") == "rx"]
        self.assertEqual(rx, [("frame", "68 04 0B 00 00 00"), ("noise", "55"), ("frame", "68 04 43 00 00 00")])
        # the TESTFR act was answered
        self.assertEqual(iec.to_hex(received), "68 04 07 00 00 00 68 04 83 00 00 00")

    def test_over_its_own_pty_with_split_writes(self):
        process = subprocess.Popen([sys.executable, PEER, "play", "--profile", "101", "--pty", "--linger", "0.5",
                                    "-e", "gap 0.005", "-e", "split 1 10 49 03 4C 16", "-e", "wait 1 5"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            first = json.loads(process.stdout.readline())
            self.assertEqual(first["event"], "pty")
            fd = os.open(first["path"], os.O_RDWR | os.O_NOCTTY)
            try:
                tty.setraw(fd)
                got = bytearray()
                while len(got) < 5:
                    got.extend(os.read(fd, 16))
                self.assertEqual(iec.to_hex(got), "10 49 03 4C 16")
                os.write(fd, h("00 E5"))
                rest = process.stdout.read()
            finally:
                os.close(fd)
        finally:
            process.wait(30)
            process.stdout.close()
        records = [json.loads(line) for line in rest.splitlines()]
        self.assertEqual([(r["kind"], r["hex"]) for r in records if r.get("dir") == "rx"],
                         [("noise", "00"), ("frame", "E5")])
        self.assertEqual(process.returncode, 0)

    def test_over_a_device_path(self):
        master, slave = os.openpty()
        path = os.ttyname(slave)
        try:
            process = subprocess.Popen([sys.executable, PEER, "play", "--profile", "101", "--link", "2", "--device", path,
                                        "--linger", "0.5", "-e", "send {\"frame\": \"fixed\", \"c\": 11, \"address\": 258}",
                                        "-e", "wait 1 5"], stdout=subprocess.PIPE, text=True)
            got = bytearray()
            while len(got) < 6:
                got.extend(os.read(master, 16))
            self.assertEqual(iec.to_hex(got), "10 0B 02 01 0E 16")
            # the peer made the line raw: no echo, no line editing
            self.assertFalse(termios.tcgetattr(slave)[3] & (termios.ICANON | termios.ECHO))
            os.write(master, h("E5"))
            out = process.communicate(timeout=30)[0]
        finally:
            os.close(master)
            os.close(slave)
        records = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(r["kind"], r["hex"]) for r in records if r.get("dir") == "rx"], [("frame", "E5")])
        self.assertEqual(process.returncode, 0)


class ZivMeterRecordsTest(unittest.TestCase):
    """The meter extension of 102 (profile 1001): the records as the meter's documentation lays
    them out."""

    def setUp(self):
        self.profile = iec.profile_ziv()

    def asdu(self, type_id, ra, body, ioa=None):
        head = bytes([type_id, 1, 5, 7, 1, ra]) + (bytes([ioa]) if ioa is not None else b"")
        return iec.decode_asdu(head + body, self.profile)

    def test_blocks_follow_the_object_address(self):
        time = bytes([0x14, 0x0A, 0x0A, 0x03, 0x1A])
        body = b"".join(v.to_bytes(4, "little", signed=True) + bytes([q])
                        for v, q in [(1000, 0), (-5, 0x82), (0, 4), (7, 8), (8, 0x10), (9, 0x60)]) + time
        out = self.asdu(139, 0, body, ioa=10)
        self.assertNotIn("error", out)
        block = out["objects"][0]["BLOCK"]
        self.assertEqual([e["total"] for e in block["entries"]], [1000, -5, 0, 7, 8, 9])
        self.assertEqual(block["entries"][1]["flags"], ["AL", "IV"])
        self.assertEqual(block["time"]["text"], "2026-03-10 10:20")
        # IOA 12 carries no block.
        self.assertEqual(self.asdu(139, 0, b"", ioa=12)["objects"][0]["BLOCK"], {})

    def test_parameters_follow_their_selector(self):
        out = self.asdu(211, 3, bytes([12, 9, 2]) + (12345).to_bytes(4, "little") + bytes(8))
        self.assertEqual(out["objects"][0]["PARAMETERS"]["numbers"], [123.45, 0, 0])
        out = self.asdu(211, 3, bytes([20, 5, 4]) + "Míter".encode("latin-1") + bytes(15))
        self.assertEqual(out["objects"][0]["PARAMETERS"]["idmae"], "Míter")
        encoded = iec.ZivParametersElement().encode({"numbers": [1.5, -2, 50000000]})
        self.assertEqual(encoded, bytes.fromhex("96000000 00000000 FFFFFFFF"))
        self.assertEqual(iec.ziv_parameter_on_wire(1.15), 115)

    def test_sequence_at_record_210_and_vtcd_elsewhere(self):
        singles = b"".join(iec.struct.pack("<f", v) for v in range(1, 7))
        self.assertEqual(self.asdu(254, 210, singles)["objects"][0]["VTCD"]["sequence"], [1, 2, 3, 4, 5, 6])
        self.assertIn("error", self.asdu(254, 223, singles))


if __name__ == "__main__":
    unittest.main()

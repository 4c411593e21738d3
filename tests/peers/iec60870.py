#!/usr/bin/env python3
"""An independent IEC 60870-5 peer: frames, ASDUs and information elements, written from the
standards (IEC 60870-5-1 and -2 for the FT1.2 link frames, -101 and -104 for the ASDUs, their
elements and the APCI, -102 for the transmission of integrated totals).

As a module it encodes and decodes:
  - FT1.2 frames: fixed length (0x10), variable length (0x68), single characters (0xE5, 0xA2), with
    0, 1 or 2 link-address octets and their checksums;
  - the 104 APCI in its I, S and U formats;
  - ASDUs with 1 or 2 cause octets, 1 or 2 common-address octets, 1 to 3 IOA octets and, for 102,
    the record address, with every information element of the 101/104 and the 102 type lists.

Frames and ASDUs are plain dictionaries (JSON objects); see FRAME FIELDS below.

As a program (python3 iec60870.py --help):
  decode   hex octets into JSON fields, one frame per argument (or a stream split into frames)
  encode   JSON fields (argument or stdin) into hex octets
  pcap     frames into a pcap file as the payload of a TCP stream (for tshark)
  play     a script of frames and pauses over TCP (connect or listen), a serial device, an
           inherited descriptor or a pseudo-terminal of its own, reporting every frame received

Standard library only.
"""

import argparse
import calendar
import json
import math
import os
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

# ---------------------------------------------------------------------------------------------
# Profiles: which link layer and which field sizes
# ---------------------------------------------------------------------------------------------

FT12 = "ft12"
APCI = "apci"


class Profile:
    """The link layer (FT1.2 or the 104 APCI) and the octet counts of the address fields."""

    def __init__(self, link=FT12, link_octets=1, cot_octets=1, ca_octets=1, ioa_octets=2,
                 record_address=False, table="101"):
        if link not in (FT12, APCI):
            raise ValueError("link must be ft12 or apci")
        if link_octets not in (0, 1, 2):
            raise ValueError("link-address octets must be 0, 1 or 2")
        if cot_octets not in (1, 2):
            raise ValueError("cause octets must be 1 or 2")
        if ca_octets not in (1, 2):
            raise ValueError("common-address octets must be 1 or 2")
        if ioa_octets not in (1, 2, 3):
            raise ValueError("IOA octets must be 1, 2 or 3")
        self.link = link
        self.link_octets = link_octets if link == FT12 else 0
        self.cot_octets = cot_octets
        self.ca_octets = ca_octets
        self.ioa_octets = ioa_octets
        self.record_address = record_address
        self.table = table

    @property
    def types(self):
        if self.table == "ziv":
            return TYPES_ZIV
        return TYPES_102 if self.table == "102" else TYPES_101

    def __repr__(self):
        return ("Profile(link=%s, link_octets=%d, cot=%d, ca=%d, ioa=%d, record=%s, table=%s)" %
                (self.link, self.link_octets, self.cot_octets, self.ca_octets, self.ioa_octets,
                 self.record_address, self.table))


def profile_104():
    """IEC 60870-5-104: APCI, two cause octets, two common-address octets, three IOA octets."""
    return Profile(APCI, 0, 2, 2, 3)


def profile_101(link_octets=1, cot_octets=1, ca_octets=1, ioa_octets=2):
    return Profile(FT12, link_octets, cot_octets, ca_octets, ioa_octets)


def profile_102(link_octets=2, cot_octets=1, ca_octets=2, ioa_octets=1):
    """IEC 60870-5-102: FT1.2, one cause octet, two-octet common address, the record address."""
    return Profile(FT12, link_octets, cot_octets, ca_octets, ioa_octets, record_address=True,
                   table="102")


# ---------------------------------------------------------------------------------------------
# Little helpers
# ---------------------------------------------------------------------------------------------

def from_hex(text):
    """Octets from hex text; spaces, colons, commas and a leading 0x are allowed."""
    cleaned = text.replace(",", " ").replace(":", " ").replace("0x", "").replace("0X", "")
    return bytes.fromhex("".join(cleaned.split()))


def to_hex(octets):
    return " ".join("%02X" % o for o in octets)


def checksum(octets):
    """The FT1.2 check octet: the arithmetic sum of the octets modulo 256."""
    return sum(octets) & 0xFF


def uint_le(value, octets, what):
    value = int(value)
    if value < 0 or value >= (1 << (8 * octets)):
        raise ValueError("%s %d does not fit %d octet(s)" % (what, value, octets))
    return value.to_bytes(octets, "little")


def _bit(value):
    return 1 if value else 0


def _check_range(name, value, low, high):
    value = int(value)
    if value < low or value > high:
        raise ValueError("%s %d outside %d..%d" % (name, value, low, high))
    return value


class Short(Exception):
    """The octets ended before the field."""


class Reader:
    """A read cursor over octets that refuses to read past the end."""

    def __init__(self, octets, pos=0):
        self.octets = bytes(octets)
        self.pos = pos

    def take(self, count, what="field"):
        if self.pos + count > len(self.octets):
            raise Short("%s needs %d octet(s) at offset %d, %d left" %
                        (what, count, self.pos, len(self.octets) - self.pos))
        part = self.octets[self.pos:self.pos + count]
        self.pos += count
        return part

    def uint(self, count, what="field"):
        return int.from_bytes(self.take(count, what), "little")

    def left(self):
        return len(self.octets) - self.pos


# ---------------------------------------------------------------------------------------------
# Information elements (IEC 60870-5-101 clause 7.2.6, IEC 60870-5-102 clause 7.2.6)
# ---------------------------------------------------------------------------------------------

class Element:
    """One information element: a name, a fixed size and its two directions."""

    name = "?"
    size = 0

    def decode(self, octets):
        raise NotImplementedError

    def encode(self, value):
        raise NotImplementedError


class BitsElement(Element):
    """A one-octet element made of bit fields: (key, first bit, width[, signed])."""

    def __init__(self, name, fields):
        self.name = name
        self.size = 1
        self.fields = fields
        used = 0
        for f in fields:
            used |= ((1 << f[2]) - 1) << f[1]
        self.reserved = 0xFF & ~used

    def decode(self, octets):
        octet = octets[0]
        out = {}
        for f in self.fields:
            key, shift, width = f[0], f[1], f[2]
            raw = (octet >> shift) & ((1 << width) - 1)
            if len(f) > 3 and f[3] and raw & (1 << (width - 1)):
                raw -= 1 << width
            out[key] = raw
        if octet & self.reserved:
            out["res"] = octet & self.reserved
        return out

    def encode(self, value):
        if not isinstance(value, dict):
            raise ValueError("%s needs an object of fields" % self.name)
        unknown = set(value) - {f[0] for f in self.fields} - {"res"}
        if unknown:
            raise ValueError("%s has no field %s" % (self.name, ", ".join(sorted(unknown))))
        octet = 0
        for f in self.fields:
            key, shift, width = f[0], f[1], f[2]
            raw = int(value.get(key, 0))
            if len(f) > 3 and f[3]:
                _check_range("%s.%s" % (self.name, key), raw, -(1 << (width - 1)), (1 << (width - 1)) - 1)
                raw &= (1 << width) - 1
            else:
                _check_range("%s.%s" % (self.name, key), raw, 0, (1 << width) - 1)
            octet |= raw << shift
        octet |= int(value.get("res", 0)) & self.reserved
        return bytes([octet])


class UIntElement(Element):
    def __init__(self, name, size):
        self.name = name
        self.size = size

    def decode(self, octets):
        return int.from_bytes(octets, "little")

    def encode(self, value):
        return uint_le(value, self.size, self.name)


class IntElement(Element):
    def __init__(self, name, size):
        self.name = name
        self.size = size

    def decode(self, octets):
        return int.from_bytes(octets, "little", signed=True)

    def encode(self, value):
        bits = 8 * self.size
        value = _check_range(self.name, value, -(1 << (bits - 1)), (1 << (bits - 1)) - 1)
        return value.to_bytes(self.size, "little", signed=True)


class NvaElement(Element):
    """Normalised value F16: a signed 16-bit fraction of 1, -1 to 1 - 2^-15."""

    name = "NVA"
    size = 2

    def decode(self, octets):
        return int.from_bytes(octets, "little", signed=True) / 32768.0

    def encode(self, value):
        raw = round(float(value) * 32768.0)
        raw = max(-32768, min(32767, raw))
        return raw.to_bytes(2, "little", signed=True)


class R32Element(Element):
    """Short floating point number, IEEE 754."""

    name = "R32"
    size = 4

    def decode(self, octets):
        return struct.unpack("<f", octets)[0]

    def encode(self, value):
        return struct.pack("<f", float(value))


class CounterElement(Element):
    """A binary counter reading: a signed counter of size - 1 octets and a qualifier octet with the
    sequence number (bits 0-4), carry CY (5), counter adjusted CA (6) and invalid IV (7). BCR of
    101/104 has four counter octets; the integrated totals of 102 have four, three or two."""

    def __init__(self, name, size):
        self.name = name
        self.size = size

    def decode(self, octets):
        q = octets[-1]
        return {"counter": int.from_bytes(octets[:-1], "little", signed=True),
                "sq": q & 0x1F, "cy": (q >> 5) & 1, "ca": (q >> 6) & 1, "iv": (q >> 7) & 1}

    def encode(self, value):
        bits = 8 * (self.size - 1)
        counter = _check_range(self.name + ".counter", value.get("counter", 0),
                               -(1 << (bits - 1)), (1 << (bits - 1)) - 1)
        q = (_check_range(self.name + ".sq", value.get("sq", 0), 0, 31) |
             _bit(value.get("cy")) << 5 | _bit(value.get("ca")) << 6 | _bit(value.get("iv")) << 7)
        return counter.to_bytes(self.size - 1, "little", signed=True) + bytes([q])


class ScdElement(Element):
    """Status and status change detection: 16 status bits ST, then 16 change bits CD."""

    name = "SCD"
    size = 4

    def decode(self, octets):
        return {"st": int.from_bytes(octets[0:2], "little"), "cd": int.from_bytes(octets[2:4], "little")}

    def encode(self, value):
        return uint_le(value.get("st", 0), 2, "SCD.st") + uint_le(value.get("cd", 0), 2, "SCD.cd")


def _century_year(two_digits):
    """The year of a two-digit year field: below 70 in this century, else in the last."""
    return 2000 + two_digits if two_digits < 70 else 1900 + two_digits


def _day_of_week(year, month, day):
    """1 Monday to 7 Sunday, as the time tags count them."""
    return calendar.weekday(year, month, day) + 1


def _parse_time_text(text):
    """'YYYY-MM-DD hh:mm:ss[.fff]' into its numbers."""
    date_part, _, clock_part = text.strip().partition(" ")
    year, month, day = (int(x) for x in date_part.split("-"))
    hms, _, frac = clock_part.partition(".")
    hour, minute, second = (int(x) for x in hms.split(":"))
    millisecond = int((frac + "000")[:3]) if frac else 0
    return year, month, day, hour, minute, second, millisecond


class Cp56Time2aElement(Element):
    """Seven-octet binary time of 101/104: milliseconds 0..59999, minute with IV, hour with SU,
    day of month with day of week, month, year 0..99."""

    name = "CP56Time2a"
    size = 7

    def decode(self, octets):
        out = {"ms": int.from_bytes(octets[0:2], "little"),
               "minute": octets[2] & 0x3F, "iv": octets[2] >> 7,
               "hour": octets[3] & 0x1F, "su": octets[3] >> 7,
               "day": octets[4] & 0x1F, "dow": octets[4] >> 5,
               "month": octets[5] & 0x0F, "year": octets[6] & 0x7F}
        res = [octets[2] & 0x40, octets[3] & 0x60, octets[5] & 0xF0, octets[6] & 0x80]
        if any(res):
            out["res"] = res
        out["text"] = "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (
            _century_year(out["year"]), out["month"], out["day"], out["hour"], out["minute"],
            out["ms"] // 1000, out["ms"] % 1000)
        return out

    def encode(self, value):
        value = dict(value)
        if "text" in value and "ms" not in value:
            year, month, day, hour, minute, second, millisecond = _parse_time_text(value["text"])
            value.update(ms=second * 1000 + millisecond, minute=minute, hour=hour, day=day, month=month,
                         year=year % 100)
            value.setdefault("dow", _day_of_week(year, month, day))
        res = value.get("res", [0, 0, 0, 0])
        return (uint_le(_check_range("CP56Time2a.ms", value.get("ms", 0), 0, 0xFFFF), 2, "ms") + bytes([
            _check_range("CP56Time2a.minute", value.get("minute", 0), 0, 63) | _bit(value.get("iv")) << 7 |
            (res[0] & 0x40),
            _check_range("CP56Time2a.hour", value.get("hour", 0), 0, 31) | _bit(value.get("su")) << 7 |
            (res[1] & 0x60),
            _check_range("CP56Time2a.day", value.get("day", 0), 0, 31) |
            _check_range("CP56Time2a.dow", value.get("dow", 0), 0, 7) << 5,
            _check_range("CP56Time2a.month", value.get("month", 0), 0, 15) | (res[2] & 0xF0),
            _check_range("CP56Time2a.year", value.get("year", 0), 0, 127) | (res[3] & 0x80)]))


class Cp24Time2aElement(Element):
    """Three-octet binary time: milliseconds 0..59999, minute with IV."""

    name = "CP24Time2a"
    size = 3

    def decode(self, octets):
        out = {"ms": int.from_bytes(octets[0:2], "little"), "minute": octets[2] & 0x3F, "iv": octets[2] >> 7}
        if octets[2] & 0x40:
            out["res"] = 0x40
        return out

    def encode(self, value):
        return (uint_le(_check_range("CP24Time2a.ms", value.get("ms", 0), 0, 0xFFFF), 2, "ms") + bytes([
            _check_range("CP24Time2a.minute", value.get("minute", 0), 0, 63) | _bit(value.get("iv")) << 7 |
            (int(value.get("res", 0)) & 0x40)]))


class Cp40Time2aElement(Element):
    """Five-octet time of 102 (time information a): minute with TIS and IV, hour with SU, day of
    month with day of week, month with ETI and PTI, year."""

    name = "CP40Time2a"
    size = 5

    def decode(self, octets):
        out = {"minute": octets[0] & 0x3F, "tis": (octets[0] >> 6) & 1, "iv": octets[0] >> 7,
               "hour": octets[1] & 0x1F, "su": octets[1] >> 7,
               "day": octets[2] & 0x1F, "dow": octets[2] >> 5,
               "month": octets[3] & 0x0F, "eti": (octets[3] >> 4) & 3, "pti": octets[3] >> 6,
               "year": octets[4] & 0x7F}
        res = [octets[1] & 0x60, octets[4] & 0x80]
        if any(res):
            out["res"] = res
        out["text"] = "%04d-%02d-%02d %02d:%02d" % (_century_year(out["year"]), out["month"], out["day"],
                                                   out["hour"], out["minute"])
        return out

    def _fields(self, value):
        value = dict(value)
        if "text" in value and "minute" not in value:
            year, month, day, hour, minute, second, millisecond = _parse_time_text(
                value["text"] if value["text"].count(":") == 2 else value["text"] + ":00")
            value.update(minute=minute, hour=hour, day=day, month=month, year=year % 100,
                         second=second, millisecond=millisecond)
            value.setdefault("dow", _day_of_week(year, month, day))
        return value

    def encode(self, value):
        value = self._fields(value)
        res = value.get("res", [0, 0])
        return bytes([
            _check_range("minute", value.get("minute", 0), 0, 63) | _bit(value.get("tis")) << 6 |
            _bit(value.get("iv")) << 7,
            _check_range("hour", value.get("hour", 0), 0, 31) | _bit(value.get("su")) << 7 | (res[0] & 0x60),
            _check_range("day", value.get("day", 0), 0, 31) | _check_range("dow", value.get("dow", 0), 0, 7) << 5,
            _check_range("month", value.get("month", 0), 0, 15) | _check_range("eti", value.get("eti", 0), 0, 3) << 4 |
            _check_range("pti", value.get("pti", 0), 0, 3) << 6,
            _check_range("year", value.get("year", 0), 0, 127) | (res[1] & 0x80)])


class Cp56Time2bElement(Cp40Time2aElement):
    """Seven-octet time of 102 (time information b): milliseconds (bits 0-9) and seconds (bits
    10-15) in two octets, then the five octets of CP40Time2a."""

    name = "CP56Time2b"
    size = 7

    def decode(self, octets):
        word = int.from_bytes(octets[0:2], "little")
        out = {"millisecond": word & 0x3FF, "second": word >> 10}
        out.update(Cp40Time2aElement.decode(self, octets[2:]))
        out["text"] += ":%02d.%03d" % (out["second"], out["millisecond"])
        return out

    def encode(self, value):
        value = self._fields(value)
        word = (_check_range("millisecond", value.get("millisecond", 0), 0, 1023) |
                _check_range("second", value.get("second", 0), 0, 63) << 10)
        return word.to_bytes(2, "little") + Cp40Time2aElement.encode(self, value)


class ProdInfoElement(Element):
    """Manufacturer and product information of 102: the product's date (month bits 0-3,
    year bits 4-7), manufacturer code UI8, product code UI32."""

    name = "PRODINFO"
    size = 6

    def decode(self, octets):
        return {"month": octets[0] & 0x0F, "year": octets[0] >> 4, "manufacturer": octets[1],
                "product": int.from_bytes(octets[2:6], "little")}

    def encode(self, value):
        return bytes([_check_range("month", value.get("month", 0), 0, 15) |
                      _check_range("year", value.get("year", 0), 0, 15) << 4,
                      _check_range("manufacturer", value.get("manufacturer", 0), 0, 255)]) + \
            uint_le(value.get("product", 0), 4, "product")


_QUALITY = [("bl", 4, 1), ("sb", 5, 1), ("nt", 6, 1), ("iv", 7, 1)]

SIQ = BitsElement("SIQ", [("spi", 0, 1)] + _QUALITY)
DIQ = BitsElement("DIQ", [("dpi", 0, 2)] + _QUALITY)
QDS = BitsElement("QDS", [("ov", 0, 1)] + _QUALITY)
QDP = BitsElement("QDP", [("ei", 3, 1)] + _QUALITY)
VTI = BitsElement("VTI", [("value", 0, 7, True), ("t", 7, 1)])
NVA = NvaElement()
SVA = IntElement("SVA", 2)
R32 = R32Element()
BCR = CounterElement("BCR", 5)
SEP = BitsElement("SEP", [("es", 0, 2), ("ei", 3, 1)] + _QUALITY)
SPE = BitsElement("SPE", [("gs", 0, 1), ("sl1", 1, 1), ("sl2", 2, 1), ("sl3", 3, 1), ("sie", 4, 1),
                          ("srd", 5, 1)])
OCI = BitsElement("OCI", [("gc", 0, 1), ("cl1", 1, 1), ("cl2", 2, 1), ("cl3", 3, 1)])
BSI = UIntElement("BSI", 4)
FBP = UIntElement("FBP", 2)
TSC = UIntElement("TSC", 2)
SCO = BitsElement("SCO", [("scs", 0, 1), ("qu", 2, 5), ("se", 7, 1)])
DCO = BitsElement("DCO", [("dcs", 0, 2), ("qu", 2, 5), ("se", 7, 1)])
RCO = BitsElement("RCO", [("rcs", 0, 2), ("qu", 2, 5), ("se", 7, 1)])
CP56TIME2A = Cp56Time2aElement()
CP24TIME2A = Cp24Time2aElement()
CP16TIME2A = UIntElement("CP16Time2a", 2)
COI = BitsElement("COI", [("cause", 0, 7), ("bs", 7, 1)])
QOI = UIntElement("QOI", 1)
QCC = BitsElement("QCC", [("rqt", 0, 6), ("frz", 6, 2)])
QPM = BitsElement("QPM", [("kpa", 0, 6), ("lpc", 6, 1), ("pop", 7, 1)])
QPA = UIntElement("QPA", 1)
QOC = BitsElement("QOC", [("qu", 2, 5), ("se", 7, 1)])
QRP = UIntElement("QRP", 1)
QOS = BitsElement("QOS", [("ql", 0, 7), ("se", 7, 1)])
SCD = ScdElement()

# 102
IT4 = CounterElement("IT4", 5)
IT3 = CounterElement("IT3", 4)
IT2 = CounterElement("IT2", 3)
CP40TIME2A = Cp40Time2aElement()
CP56TIME2B = Cp56Time2bElement()
PRODINFO = ProdInfoElement()
SPI102 = BitsElement("SPI", [("spi", 0, 1), ("spq", 1, 7)])
ADDR = UIntElement("ADDR", 1)

ELEMENTS_101 = [SIQ, DIQ, QDS, QDP, VTI, NVA, SVA, R32, BCR, SEP, SPE, OCI, BSI, FBP, TSC, SCO, DCO, RCO,
                CP56TIME2A, CP24TIME2A, CP16TIME2A, COI, QOI, QCC, QPM, QPA, QOC, QRP, QOS, SCD]
ELEMENTS_102 = [IT4, IT3, IT2, CP40TIME2A, CP56TIME2B, PRODINFO, SPI102, COI, ADDR]


# ---------------------------------------------------------------------------------------------
# Type identifications
# ---------------------------------------------------------------------------------------------

class AsduType:
    """One type identification: its name, the elements of one information object as (key,
    element) pairs, whether objects carry an information object address, and an element that
    follows the last object (the common time of the 102 integrated totals)."""

    def __init__(self, type_id, name, elements, ioa=True, trailer=None):
        self.type_id = type_id
        self.name = name
        self.elements = [(e.name, e) if isinstance(e, Element) else e for e in elements]
        self.ioa = ioa
        self.trailer = trailer

    @property
    def object_size(self):
        return sum(e.size for _, e in self.elements)


def _table(rows):
    return {row.type_id: row for row in rows}


TYPES_101 = _table([
    AsduType(1, "M_SP_NA_1", [SIQ]),
    AsduType(2, "M_SP_TA_1", [SIQ, CP24TIME2A]),
    AsduType(3, "M_DP_NA_1", [DIQ]),
    AsduType(4, "M_DP_TA_1", [DIQ, CP24TIME2A]),
    AsduType(5, "M_ST_NA_1", [VTI, QDS]),
    AsduType(6, "M_ST_TA_1", [VTI, QDS, CP24TIME2A]),
    AsduType(7, "M_BO_NA_1", [BSI, QDS]),
    AsduType(8, "M_BO_TA_1", [BSI, QDS, CP24TIME2A]),
    AsduType(9, "M_ME_NA_1", [NVA, QDS]),
    AsduType(10, "M_ME_TA_1", [NVA, QDS, CP24TIME2A]),
    AsduType(11, "M_ME_NB_1", [SVA, QDS]),
    AsduType(12, "M_ME_TB_1", [SVA, QDS, CP24TIME2A]),
    AsduType(13, "M_ME_NC_1", [R32, QDS]),
    AsduType(14, "M_ME_TC_1", [R32, QDS, CP24TIME2A]),
    AsduType(15, "M_IT_NA_1", [BCR]),
    AsduType(16, "M_IT_TA_1", [BCR, CP24TIME2A]),
    AsduType(17, "M_EP_TA_1", [SEP, ("elapsed", CP16TIME2A), CP24TIME2A]),
    AsduType(18, "M_EP_TB_1", [SPE, QDP, ("duration", CP16TIME2A), CP24TIME2A]),
    AsduType(19, "M_EP_TC_1", [OCI, QDP, ("operating", CP16TIME2A), CP24TIME2A]),
    AsduType(20, "M_PS_NA_1", [SCD, QDS]),
    AsduType(21, "M_ME_ND_1", [NVA]),
    AsduType(30, "M_SP_TB_1", [SIQ, CP56TIME2A]),
    AsduType(31, "M_DP_TB_1", [DIQ, CP56TIME2A]),
    AsduType(32, "M_ST_TB_1", [VTI, QDS, CP56TIME2A]),
    AsduType(33, "M_BO_TB_1", [BSI, QDS, CP56TIME2A]),
    AsduType(34, "M_ME_TD_1", [NVA, QDS, CP56TIME2A]),
    AsduType(35, "M_ME_TE_1", [SVA, QDS, CP56TIME2A]),
    AsduType(36, "M_ME_TF_1", [R32, QDS, CP56TIME2A]),
    AsduType(37, "M_IT_TB_1", [BCR, CP56TIME2A]),
    AsduType(38, "M_EP_TD_1", [SEP, ("elapsed", CP16TIME2A), CP56TIME2A]),
    AsduType(39, "M_EP_TE_1", [SPE, QDP, ("duration", CP16TIME2A), CP56TIME2A]),
    AsduType(40, "M_EP_TF_1", [OCI, QDP, ("operating", CP16TIME2A), CP56TIME2A]),
    AsduType(45, "C_SC_NA_1", [SCO]),
    AsduType(46, "C_DC_NA_1", [DCO]),
    AsduType(47, "C_RC_NA_1", [RCO]),
    AsduType(48, "C_SE_NA_1", [NVA, QOS]),
    AsduType(49, "C_SE_NB_1", [SVA, QOS]),
    AsduType(50, "C_SE_NC_1", [R32, QOS]),
    AsduType(51, "C_BO_NA_1", [BSI]),
    AsduType(58, "C_SC_TA_1", [SCO, CP56TIME2A]),
    AsduType(59, "C_DC_TA_1", [DCO, CP56TIME2A]),
    AsduType(60, "C_RC_TA_1", [RCO, CP56TIME2A]),
    AsduType(61, "C_SE_TA_1", [NVA, QOS, CP56TIME2A]),
    AsduType(62, "C_SE_TB_1", [SVA, QOS, CP56TIME2A]),
    AsduType(63, "C_SE_TC_1", [R32, QOS, CP56TIME2A]),
    AsduType(64, "C_BO_TA_1", [BSI, CP56TIME2A]),
    AsduType(70, "M_EI_NA_1", [COI]),
    AsduType(100, "C_IC_NA_1", [QOI]),
    AsduType(101, "C_CI_NA_1", [QCC]),
    AsduType(102, "C_RD_NA_1", []),
    AsduType(103, "C_CS_NA_1", [CP56TIME2A]),
    AsduType(104, "C_TS_NA_1", [FBP]),
    AsduType(105, "C_RP_NA_1", [QRP]),
    AsduType(106, "C_CD_NA_1", [CP16TIME2A]),
    AsduType(107, "C_TS_TA_1", [TSC, CP56TIME2A]),
    AsduType(110, "P_ME_NA_1", [NVA, QPM]),
    AsduType(111, "P_ME_NB_1", [SVA, QPM]),
    AsduType(112, "P_ME_NC_1", [R32, QPM]),
    AsduType(113, "P_AC_NA_1", [QPA]),
])

_RANGE = [("first", ADDR), ("last", ADDR)]


def _requests_102(first_id, names):
    """The four reads of one kind of integrated totals: all, by address range, of one past
    period, by address range of one past period."""
    return [AsduType(first_id, names[0], [], ioa=False),
            AsduType(first_id + 1, names[1], _RANGE, ioa=False),
            AsduType(first_id + 2, names[2], [("period", CP40TIME2A)], ioa=False),
            AsduType(first_id + 3, names[3], _RANGE + [("period", CP40TIME2A)], ioa=False)]


TYPES_102 = _table([
    AsduType(1, "M_SP_TA_2", [SPI102, CP56TIME2B]),
    AsduType(2, "M_IT_TA_2", [IT4], trailer=CP40TIME2A),
    AsduType(3, "M_IT_TB_2", [IT3], trailer=CP40TIME2A),
    AsduType(4, "M_IT_TC_2", [IT2], trailer=CP40TIME2A),
    AsduType(5, "M_IT_TD_2", [IT4], trailer=CP40TIME2A),
    AsduType(6, "M_IT_TE_2", [IT3], trailer=CP40TIME2A),
    AsduType(7, "M_IT_TF_2", [IT2], trailer=CP40TIME2A),
    AsduType(8, "M_IT_TG_2", [IT4], trailer=CP40TIME2A),
    AsduType(9, "M_IT_TH_2", [IT3], trailer=CP40TIME2A),
    AsduType(10, "M_IT_TI_2", [IT2], trailer=CP40TIME2A),
    AsduType(11, "M_IT_TK_2", [IT4], trailer=CP40TIME2A),
    AsduType(12, "M_IT_TL_2", [IT3], trailer=CP40TIME2A),
    AsduType(13, "M_IT_TM_2", [IT2], trailer=CP40TIME2A),
    AsduType(70, "M_EI_NA_2", [COI]),
    AsduType(71, "P_MP_NA_2", [PRODINFO], ioa=False),
    AsduType(72, "M_TI_TA_2", [CP56TIME2B], ioa=False),
    AsduType(100, "C_RD_NA_2", [], ioa=False),
    AsduType(101, "C_SP_NA_2", [], ioa=False),
    AsduType(102, "C_SP_NB_2", [("start", CP40TIME2A), ("end", CP40TIME2A)], ioa=False),
    AsduType(103, "C_TI_NA_2", [], ioa=False),
] + _requests_102(104, ["C_CI_NA_2", "C_CI_NB_2", "C_CI_NC_2", "C_CI_ND_2"])
  + _requests_102(108, ["C_CI_NE_2", "C_CI_NF_2", "C_CI_NG_2", "C_CI_NH_2"])
  + _requests_102(112, ["C_CI_NI_2", "C_CI_NK_2", "C_CI_NL_2", "C_CI_NM_2"])
  + _requests_102(116, ["C_CI_NN_2", "C_CI_NO_2", "C_CI_NP_2", "C_CI_NQ_2"])
  + [AsduType(type_id, name, _RANGE + [("start", CP40TIME2A), ("end", CP40TIME2A)], ioa=False)
     for type_id, name in ((120, "C_CI_NR_2"), (121, "C_CI_NS_2"), (122, "C_CI_NT_2"), (123, "C_CI_NU_2"))])


# ---------------------------------------------------------------------------------------------
# The meter extension of 102 (protocol code 1001): the meter's own records and requests. Written
# from the record layouts of the meter's documentation: numbers little-endian, singles IEEE 754,
# times as 102 time information b (seven octets) or the meter's five-octet time.
# ---------------------------------------------------------------------------------------------

def _single(octets):
    return struct.unpack("<f", bytes(octets))[0]


def _pack_single(value):
    return struct.pack("<f", float(value))


class ZivTimeElement(Element):
    """The meter's five-octet time: minute, hour, day (bits 5-7 ignored), month, year (below 70:
    2000 + year); no seconds."""

    name = "ZIVTIME"
    size = 5

    def decode(self, octets):
        out = {"minute": octets[0] & 0x3F, "hour": octets[1] & 0x1F, "day": octets[2] & 0x1F,
               "month": octets[3] & 0x0F, "year": _century_year(octets[4] & 0x7F)}
        out["text"] = "%04d-%02d-%02d %02d:%02d" % (out["year"], out["month"], out["day"], out["hour"],
                                                   out["minute"])
        return out

    def encode(self, value):
        year, month, day, hour, minute, _, _ = _parse_time_text(value["text"] + ":00")
        return bytes([minute, hour, day, month, year % 100])


ZIVTIME = ZivTimeElement()


class Ziv205Element(Element):
    """Record 205 (114 octets): a time, eleven (single, signed 16-bit) pairs, two singles, an
    unsigned 24-bit number, three unsigned 16-bit numbers, three times, a signed 16-bit number and
    a spare octet."""

    name = "ZIV205"
    size = 114

    def decode(self, o):
        return {"time": CP56TIME2B.decode(o[0:7]),
                "pairs": [[_single(o[7 + 6 * k:11 + 6 * k]),
                           int.from_bytes(o[11 + 6 * k:13 + 6 * k], "little", signed=True)] for k in range(11)],
                "singles": [_single(o[73:77]), _single(o[77:81])],
                "u24": int.from_bytes(o[81:84], "little"),
                "u16": [int.from_bytes(o[84 + 2 * i:86 + 2 * i], "little") for i in range(3)],
                "times": [CP56TIME2B.decode(o[90 + 7 * i:97 + 7 * i]) for i in range(3)],
                "i16": int.from_bytes(o[111:113], "little", signed=True)}


class ZivCfgElement(Element):
    """The meter's configuration (246 octets, 184 of them unused at the end)."""

    name = "ZIVCFG"
    size = 246

    def decode(self, o):
        text = bytes(o[18:38]).split(b"\0")[0].decode("latin-1")
        return {"u8": [o[0], o[3], o[8]], "u16": int.from_bytes(o[1:3], "little"),
                "u32": int.from_bytes(o[4:8], "little"), "protocol": ZIVTIME.decode(o[9:14]),
                "octets": list(o[14:18]) + list(o[38:42]) + list(o[58:62]), "text": text,
                "tenths": [int.from_bytes(o[42 + 4 * i:46 + 4 * i], "little") / 10 for i in range(4)]}


ZIV_BLOCK_TOTALS = {9: 8, 10: 6, 11: 3}
ZIV_QUALIFIER_BITS = [(0x02, "AL"), (0x04, "INT"), (0x08, "MP"), (0x10, "VH"), (0x20, "CY"), (0x40, "CA"),
                      (0x80, "IV")]


class ZivBlockElement(Element):
    """An integrated-total block: at object address 9, 10 or 11, 8, 6 or 3 entries (signed 32-bit
    total, qualifier octet), then the meter's time; at any other address nothing."""

    name = "BLOCK"
    size = 0

    def size_in(self, asdu, obj):
        totals = ZIV_BLOCK_TOTALS.get(obj.get("ioa"), 0)
        return 5 * totals + 5 if totals else 0

    def decode(self, o):
        if not o:
            return {}
        n = (len(o) - 5) // 5
        entries = []
        for i in range(n):
            q = o[5 * i + 4]
            entries.append({"total": int.from_bytes(o[5 * i:5 * i + 4], "little", signed=True), "q": q,
                            "flags": [name for bit, name in ZIV_QUALIFIER_BITS if q & bit]})
        return {"entries": entries, "time": ZIVTIME.decode(o[5 * n:5 * n + 5])}

    def encode(self, value):
        out = b"".join(int(e["total"]).to_bytes(4, "little", signed=True) + bytes([int(e.get("q", 0))])
                       for e in value.get("entries", []))
        return out + (ZIVTIME.encode(value["time"]) if "time" in value else b"")


class ZivEventElement(Element):
    """A single-point event: SVA octet, SPQ in bits 1-7 with bit 0 apart, a time b."""

    name = "EVENT"
    size = 9

    def decode(self, o):
        return {"sva": o[0], "spq": o[1] >> 1, "bit0": o[1] & 1, "time": CP56TIME2B.decode(o[2:9])}

    def encode(self, value):
        return bytes([int(value["sva"]), int(value["spq"]) << 1 | int(value.get("bit0", 0))]) + \
            CP56TIME2B.encode(value["time"])


class ZivVtcdElement(Element):
    """A voltage dip (41 octets: three singles, duration ms U32, three U16, three singles, a time
    b), or at record address 210 the sequence record (six singles)."""

    name = "VTCD"
    size = 41

    def size_in(self, asdu, obj):
        return 24 if asdu.get("ra") == 210 else 41

    def decode(self, o):
        if len(o) == 24:
            return {"sequence": [_single(o[4 * i:4 * i + 4]) for i in range(6)]}
        return {"before": [_single(o[4 * i:4 * i + 4]) for i in range(3)],
                "duration": int.from_bytes(o[12:16], "little"),
                "values": [int.from_bytes(o[16 + 2 * i:18 + 2 * i], "little") for i in range(3)],
                "after": [_single(o[22 + 4 * i:26 + 4 * i]) for i in range(3)],
                "time": CP56TIME2B.decode(o[34:41])}

    def encode(self, value):
        if "sequence" in value:
            return b"".join(_pack_single(v) for v in value["sequence"])
        return (b"".join(_pack_single(v) for v in value["before"]) + uint_le(value["duration"], 4, "duration") +
                b"".join(uint_le(v, 2, "value") for v in value["values"]) +
                b"".join(_pack_single(v) for v in value["after"]) + CP56TIME2B.encode(value["time"]))


class ZivAjustesElement(Element):
    """The settings selector: LNG, CNJ, GRP octets."""

    name = "AJUSTES"
    size = 3

    def decode(self, o):
        return {"lng": o[0], "cnj": o[1], "grp": o[2]}

    def encode(self, value):
        return bytes([int(value["lng"]), int(value["cnj"]), int(value["grp"])])


ZIV_IDMAE = (20, 5, 4)
ZIV_VTCD_PARAMETERS = (12, 9, 2)


def ziv_parameter_on_wire(number):
    """A VTCD parameter in hundredths, rounded to nearest, kept within the unsigned 32-bit range."""
    if number != number:
        return 0
    hundredths = math.floor(abs(number) * 100 + 0.5) * (1 if number >= 0 else -1)
    return max(0, min(0xFFFFFFFF, int(hundredths)))


class ZivParametersElement(Element):
    """The parameter data the selector before it names: IDMAE (20 octets of Latin-1 text,
    zero-padded) or the three VTCD parameters (U32 hundredths); any other selector: none."""

    name = "PARAMETERS"
    size = 0

    def _selector(self, obj):
        a = obj.get("AJUSTES", {})
        return (a.get("lng"), a.get("cnj"), a.get("grp"))

    def size_in(self, asdu, obj):
        return {ZIV_IDMAE: 20, ZIV_VTCD_PARAMETERS: 12}.get(self._selector(obj), 0)

    def decode(self, o):
        if len(o) == 20:
            return {"idmae": bytes(o).split(b"\0")[0].decode("latin-1")}
        if len(o) == 12:
            return {"hundredths": [int.from_bytes(o[4 * i:4 * i + 4], "little") for i in range(3)],
                    "numbers": [int.from_bytes(o[4 * i:4 * i + 4], "little") / 100 for i in range(3)]}
        return {}

    def encode(self, value):
        if "idmae" in value:
            text = value["idmae"].encode("latin-1")
            if len(text) > 20:
                raise ValueError("IDMAE text longer than 20 octets")
            return text + bytes(20 - len(text))
        if "numbers" in value:
            return b"".join(uint_le(ziv_parameter_on_wire(v), 4, "parameter") for v in value["numbers"])
        return b""


_ZIV_TIMES = [("start", CP40TIME2A), ("end", CP40TIME2A)]

TYPES_ZIV = dict(TYPES_102)
TYPES_ZIV.update(_table([
    AsduType(1, "M_SP_TA_2", [ZivEventElement()], ioa=False),
    AsduType(102, "C_SP_NB_2", _ZIV_TIMES, ioa=False),
    AsduType(139, "M_IB_TG_2", [ZivBlockElement()]),
    AsduType(140, "M_IB_TK_2", [ZivBlockElement()]),
    AsduType(141, "ZIVCFGREQUEST", [], ioa=False),
    AsduType(142, "ZIVCFGRESPONSE", [ZivCfgElement()], ioa=False),
    AsduType(181, "C_CS_TA_2", [CP56TIME2B], ioa=False),
    AsduType(183, "ZIVPASSWORD", [UIntElement("PASSWORD", 4)], ioa=False),
    AsduType(189, "C_CB_NT_2", _ZIV_TIMES),
    AsduType(190, "C_CB_NU_2", _ZIV_TIMES),
    AsduType(204, "ZIV204", []),
    AsduType(205, "ZIV205", [Ziv205Element()]),
    AsduType(206, "ZIV_WRITEPARAMETERS", [ZivAjustesElement(), ZivParametersElement()], ioa=False),
    AsduType(207, "ZIV_ACTIVATEPARAMETERS", [ZivAjustesElement()], ioa=False),
    AsduType(211, "ZIV_READPARAMETERS_RESPONSE", [ZivAjustesElement(), ZivParametersElement()], ioa=False),
    AsduType(212, "ZIV_READPARAMETERS_REQUEST", [ZivAjustesElement()], ioa=False),
    AsduType(223, "ZIVCONTRACT", [UIntElement("CONTRACT", 4)], ioa=False),
    AsduType(253, "ZIV_VTCD_REQUEST", [], ioa=False),
    AsduType(254, "ZIV_VTCD_RESPONSE", [ZivVtcdElement()], ioa=False),
]))


def profile_ziv(link_octets=1, cot_octets=1, ca_octets=2, ioa_octets=1):
    """102 with the meter extension."""
    return Profile(FT12, link_octets, cot_octets, ca_octets, ioa_octets, record_address=True, table="ziv")


def type_by_name(types, name):
    for row in types.values():
        if row.name == name:
            return row
    raise ValueError("unknown type %s" % name)


# Causes of transmission (IEC 60870-5-101 7.2.3, -102 7.2.3).
CAUSES = {1: "per/cyc", 2: "back", 3: "spont", 4: "init", 5: "req", 6: "act", 7: "actcon", 8: "deact",
          9: "deactcon", 10: "actterm", 11: "retrem", 12: "retloc", 13: "file", 20: "inrogen",
          37: "reqcogen", 44: "unknown type", 45: "unknown cause", 46: "unknown common address",
          47: "unknown IOA"}


# ---------------------------------------------------------------------------------------------
# ASDU
# ---------------------------------------------------------------------------------------------

def _value_of(element, key, obj):
    if key not in obj:
        raise ValueError("object lacks element %s" % key)
    return obj[key]


def encode_asdu(asdu, profile):
    """Octets of one ASDU from its fields: type (number or name), sq, count (default: the number
    of objects), cause, pn, test, oa (two cause octets), ca, ra (102), objects, time (trailer)."""
    types = profile.types
    type_field = asdu["type"]
    row = type_by_name(types, type_field) if isinstance(type_field, str) else types.get(int(type_field))
    type_id = row.type_id if row else _check_range("type", type_field, 0, 255)
    objects = asdu.get("objects", [])
    sq = _bit(asdu.get("sq"))
    count = _check_range("count", asdu.get("count", len(objects)), 0, 127)
    out = bytearray([type_id, sq << 7 | count,
                     _check_range("cause", asdu.get("cause", 0), 0, 63) | _bit(asdu.get("pn")) << 6 |
                     _bit(asdu.get("test")) << 7])
    if profile.cot_octets == 2:
        out += uint_le(asdu.get("oa", 0), 1, "originator address")
    out += uint_le(asdu.get("ca", 0), profile.ca_octets, "common address")
    if profile.record_address:
        out += uint_le(asdu.get("ra", 0), 1, "record address")
    if row is None:
        out += from_hex(asdu.get("raw", ""))
        return bytes(out)
    for k, obj in enumerate(objects):
        if row.ioa:
            if sq == 0 or k == 0:
                out += uint_le(obj.get("ioa", 0), profile.ioa_octets, "IOA")
            elif "ioa" in obj and int(obj["ioa"]) != int(objects[0].get("ioa", 0)) + k:
                raise ValueError("with SQ = 1 object %d has IOA %d, not %d" %
                                 (k, int(obj["ioa"]), int(objects[0].get("ioa", 0)) + k))
        for key, element in row.elements:
            out += element.encode(_value_of(element, key, obj))
    if row.trailer is not None:
        out += row.trailer.encode(asdu.get("time", {}))
    if "raw" in asdu:
        out += from_hex(asdu["raw"])
    return bytes(out)


def decode_asdu(octets, profile):
    """Fields of one ASDU. A type outside the table gives its objects as "raw" hex; octets that
    do not make whole objects give an "error" (with the fields read so far)."""
    r = Reader(octets)
    out = {}
    try:
        type_id = r.uint(1, "type identification")
        vsq = r.uint(1, "VSQ")
        cot = r.uint(1, "cause of transmission")
        out.update(type=type_id, sq=vsq >> 7, count=vsq & 0x7F, cause=cot & 0x3F, pn=(cot >> 6) & 1,
                   test=cot >> 7)
        if profile.cot_octets == 2:
            out["oa"] = r.uint(1, "originator address")
        out["ca"] = r.uint(profile.ca_octets, "common address")
        if profile.record_address:
            out["ra"] = r.uint(1, "record address")
        row = profile.types.get(type_id)
        if row is None:
            out["raw"] = to_hex(r.take(r.left()))
            out["error"] = "type %d is not defined" % type_id
            return out
        out["name"] = row.name
        objects = []
        ioa = 0
        for k in range(out["count"]):
            obj = {}
            if row.ioa:
                if out["sq"] == 0 or k == 0:
                    ioa = r.uint(profile.ioa_octets, "IOA")
                else:
                    ioa += 1
                obj["ioa"] = ioa
            for key, element in row.elements:
                # A few meter records have a size that depends on the object (see ZIV below).
                size = element.size_in(out, obj) if hasattr(element, "size_in") else element.size
                obj[key] = element.decode(r.take(size, "%s of object %d" % (key, k)))
            objects.append(obj)
        out["objects"] = objects
        if row.trailer is not None:
            out["time"] = row.trailer.decode(r.take(row.trailer.size, "common time tag"))
        if r.left():
            out["error"] = "%d octet(s) after the last object" % r.left()
            out["raw"] = to_hex(r.take(r.left()))
    except Short as short:
        out["error"] = str(short)
    return out


# ---------------------------------------------------------------------------------------------
# FT1.2 link frames (IEC 60870-5-1 clause 6.2.4.2, IEC 60870-5-2)
# ---------------------------------------------------------------------------------------------

START_FIXED = 0x10
START_VARIABLE = 0x68
STOP = 0x16
SINGLE_ACK = 0xE5
SINGLE_A2 = 0xA2


def control_octet(frame):
    """The control field from "c" or from its parts: prm, fcb/acd, fcv/dfc, fc; dir (bit 7, the
    balanced transmission's direction bit) and res."""
    if "c" in frame:
        return _check_range("c", frame["c"], 0, 255)
    prm = _bit(frame.get("prm"))
    bit5 = _bit(frame.get("fcb") if prm else frame.get("acd"))
    bit4 = _bit(frame.get("fcv") if prm else frame.get("dfc"))
    return (_bit(frame.get("dir")) << 7 | prm << 6 | bit5 << 5 | bit4 << 4 |
            _check_range("fc", frame.get("fc", 0), 0, 15))


def control_fields(c):
    out = {"c": c, "dir": c >> 7, "prm": (c >> 6) & 1, "fc": c & 0x0F}
    if out["prm"]:
        out.update(fcb=(c >> 5) & 1, fcv=(c >> 4) & 1)
    else:
        out.update(acd=(c >> 5) & 1, dfc=(c >> 4) & 1)
    return out


def _user_data(frame, profile):
    """The user data of a frame: its ASDU encoded, or its "user" hex when it has no ASDU or one
    that did not decode."""
    asdu = frame.get("asdu")
    if asdu is not None and "error" not in asdu:
        return encode_asdu(asdu, profile)
    return from_hex(frame.get("user", ""))


def encode_ft12(frame, profile):
    kind = frame["frame"]
    n = profile.link_octets
    if kind == "single":
        char = int(frame.get("char", SINGLE_ACK))
        if char not in (SINGLE_ACK, SINGLE_A2):
            raise ValueError("a single character is 0xE5 or 0xA2")
        return bytes([char])
    c = control_octet(frame)
    address = uint_le(frame.get("address", 0), n, "link address") if n else b""
    if kind == "fixed":
        body = bytes([c]) + address
        return bytes([START_FIXED]) + body + bytes([checksum(body), STOP])
    if kind == "variable":
        user = _user_data(frame, profile)
        body = bytes([c]) + address + user
        if len(body) > 255:
            raise ValueError("L = %d exceeds 255" % len(body))
        length = frame.get("l", len(body))
        return bytes([START_VARIABLE, length, frame.get("l2", length), START_VARIABLE]) + body + \
            bytes([frame.get("cs", checksum(body)), STOP])
    raise ValueError("FT1.2 frames are fixed, variable or single, not %s" % kind)


def decode_ft12(octets, profile):
    """Fields of exactly one FT1.2 frame; a frame that breaks the format gives "error"."""
    octets = bytes(octets)
    n = profile.link_octets
    if not octets:
        return {"frame": "invalid", "error": "no octets"}
    first = octets[0]
    if first in (SINGLE_ACK, SINGLE_A2):
        if len(octets) != 1:
            return {"frame": "invalid", "error": "single character followed by %d octet(s)" % (len(octets) - 1)}
        return {"frame": "single", "char": first}
    if first == START_FIXED:
        if len(octets) != n + 4:
            return {"frame": "invalid", "error": "fixed frame of %d octets, not %d" % (len(octets), n + 4)}
        if octets[-1] != STOP:
            return {"frame": "invalid", "error": "no stop octet"}
        if checksum(octets[1:n + 2]) != octets[n + 2]:
            return {"frame": "invalid", "error": "checksum %02X, not %02X" % (octets[n + 2], checksum(octets[1:n + 2]))}
        out = {"frame": "fixed"}
        out.update(control_fields(octets[1]))
        if n:
            out["address"] = int.from_bytes(octets[2:2 + n], "little")
        return out
    if first == START_VARIABLE:
        if len(octets) < 6:
            return {"frame": "invalid", "error": "variable frame of %d octets" % len(octets)}
        length = octets[1]
        if octets[2] != length:
            return {"frame": "invalid", "error": "the two lengths differ (%d, %d)" % (length, octets[2])}
        if octets[3] != START_VARIABLE:
            return {"frame": "invalid", "error": "second start octet is %02X" % octets[3]}
        if length < n + 1:
            return {"frame": "invalid", "error": "L = %d is shorter than control and address" % length}
        if len(octets) != length + 6:
            return {"frame": "invalid", "error": "L = %d needs %d octets, got %d" % (length, length + 6, len(octets))}
        if octets[-1] != STOP:
            return {"frame": "invalid", "error": "no stop octet"}
        body = octets[4:4 + length]
        if checksum(body) != octets[4 + length]:
            return {"frame": "invalid", "error": "checksum %02X, not %02X" % (octets[4 + length], checksum(body))}
        out = {"frame": "variable"}
        out.update(control_fields(body[0]))
        if n:
            out["address"] = int.from_bytes(body[1:1 + n], "little")
        user = body[1 + n:]
        out["user"] = to_hex(user)
        if user:
            out["asdu"] = decode_asdu(user, profile)
        return out
    return {"frame": "invalid", "error": "start octet %02X" % first}


# ---------------------------------------------------------------------------------------------
# 104 APCI (IEC 60870-5-104 clause 5)
# ---------------------------------------------------------------------------------------------

U_CODES = {"STARTDT_ACT": 0x07, "STARTDT_CON": 0x0B, "STOPDT_ACT": 0x13, "STOPDT_CON": 0x23,
           "TESTFR_ACT": 0x43, "TESTFR_CON": 0x83}
U_NAMES = {code: name for name, code in U_CODES.items()}
APCI_MAX_LENGTH = 253


def encode_apci(frame, profile):
    kind = frame["frame"]
    if kind == "I":
        asdu = _user_data(frame, profile)
        ns = _check_range("ns", frame.get("ns", 0), 0, 0x7FFF)
        nr = _check_range("nr", frame.get("nr", 0), 0, 0x7FFF)
        control = bytes([(ns << 1) & 0xFE, ns >> 7, (nr << 1) & 0xFE, nr >> 7])
    elif kind == "S":
        nr = _check_range("nr", frame.get("nr", 0), 0, 0x7FFF)
        asdu = b""
        control = bytes([0x01, 0x00, (nr << 1) & 0xFE, nr >> 7])
    elif kind == "U":
        code = frame["u"]
        code = U_CODES[code] if isinstance(code, str) else int(code)
        asdu = b""
        control = bytes([code, 0, 0, 0])
    else:
        raise ValueError("APCI frames are I, S or U, not %s" % kind)
    length = 4 + len(asdu)
    if length > APCI_MAX_LENGTH:
        raise ValueError("APDU length %d exceeds 253" % length)
    return bytes([START_VARIABLE, frame.get("l", length)]) + control + asdu


def decode_apci(octets, profile):
    octets = bytes(octets)
    if len(octets) < 6:
        return {"frame": "invalid", "error": "APDU of %d octets" % len(octets)}
    if octets[0] != START_VARIABLE:
        return {"frame": "invalid", "error": "start octet %02X" % octets[0]}
    length = octets[1]
    if length < 4 or length > APCI_MAX_LENGTH:
        return {"frame": "invalid", "error": "APDU length %d" % length}
    if len(octets) != length + 2:
        return {"frame": "invalid", "error": "length %d needs %d octets, got %d" % (length, length + 2, len(octets))}
    c1, c2, c3, c4 = octets[2:6]
    if c1 & 0x01 == 0:
        if c3 & 0x01:
            return {"frame": "invalid", "error": "I-format with bit 0 of the third control octet set"}
        out = {"frame": "I", "ns": (c2 << 7) | (c1 >> 1), "nr": (c4 << 7) | (c3 >> 1)}
        user = octets[6:]
        out["user"] = to_hex(user)
        if user:
            out["asdu"] = decode_asdu(user, profile)
        return out
    if c1 == 0x01:
        if length != 4 or c2 != 0 or c3 & 0x01:
            return {"frame": "invalid", "error": "malformed S-format"}
        return {"frame": "S", "nr": (c4 << 7) | (c3 >> 1)}
    if c1 in U_NAMES:
        if length != 4 or c2 or c3 or c4:
            return {"frame": "invalid", "error": "malformed U-format"}
        return {"frame": "U", "u": U_NAMES[c1]}
    return {"frame": "invalid", "error": "unknown control octet %02X" % c1}


def encode_frame(frame, profile):
    """Octets of one frame from its fields; a frame {"frame": "raw", "hex": ...} is sent as is."""
    if frame.get("frame") == "raw":
        return from_hex(frame["hex"])
    return encode_apci(frame, profile) if profile.link == APCI else encode_ft12(frame, profile)


def decode_frame(octets, profile):
    return decode_apci(octets, profile) if profile.link == APCI else decode_ft12(octets, profile)


# ---------------------------------------------------------------------------------------------
# Splitting a stream of octets into frames
# ---------------------------------------------------------------------------------------------

class StreamSplitter:
    """Cuts received octets into frames as a receiver of the standard would: octets before a start
    octet are noise; a frame ends where its length says. Feed chunks of any size; `flush` gives a
    cut-off frame at the end. Each piece is (kind, octets) with kind "frame", "noise" or "partial"."""

    def __init__(self, profile):
        self.profile = profile
        self.pending = bytearray()

    def _needed(self):
        """Octets the frame at the head needs, 0 while unknown, -1 when the head starts none."""
        p = self.pending
        first = p[0]
        n = self.profile.link_octets
        if self.profile.link == APCI:
            if first != START_VARIABLE:
                return -1
            return p[1] + 2 if len(p) >= 2 else 0
        if first in (SINGLE_ACK, SINGLE_A2):
            return 1
        if first == START_FIXED:
            return n + 4
        if first == START_VARIABLE:
            return p[1] + 6 if len(p) >= 2 else 0
        return -1

    def feed(self, octets):
        self.pending += octets
        pieces = []
        while self.pending:
            needed = self._needed()
            if needed < 0:
                noise = bytearray()
                while self.pending and self._needed() < 0:
                    noise.append(self.pending.pop(0))
                pieces.append(("noise", bytes(noise)))
                continue
            if needed == 0 or len(self.pending) < needed:
                break
            pieces.append(("frame", bytes(self.pending[:needed])))
            del self.pending[:needed]
        return pieces

    def flush(self):
        if not self.pending:
            return []
        piece = ("partial", bytes(self.pending))
        self.pending.clear()
        return [piece]


# ---------------------------------------------------------------------------------------------
# pcap: frames as the payload of one TCP stream
# ---------------------------------------------------------------------------------------------

def _inet_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class PcapWriter:
    """A classic pcap file (Ethernet link type) holding one TCP connection between a client
    (client_ip:client_port) and a server (server_ip:server_port), opened with a handshake.
    `add(direction, payload, t)` writes one segment: direction "c2s" or "s2c"."""

    def __init__(self, path, server_port=2404, client_port=40000, server_ip="127.0.0.1",
                 client_ip="127.0.0.2", start_time=None):
        self.file = open(path, "wb")
        self.file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        self.ends = {"c2s": (socket.inet_aton(client_ip), client_port, socket.inet_aton(server_ip), server_port),
                     "s2c": (socket.inet_aton(server_ip), server_port, socket.inet_aton(client_ip), client_port)}
        self.seq = {"c2s": 1000, "s2c": 5000}
        self.ip_id = 1
        self.time = time.time() if start_time is None else start_time
        self._segment("c2s", b"", 0x02, self.time)
        self.seq["c2s"] += 1
        self._segment("s2c", b"", 0x12, self.time)
        self.seq["s2c"] += 1
        self._segment("c2s", b"", 0x10, self.time)

    def _segment(self, direction, payload, flags, t):
        src_ip, src_port, dst_ip, dst_port = self.ends[direction]
        other = "s2c" if direction == "c2s" else "c2s"
        ack = self.seq[other] if flags != 0x02 else 0
        tcp = struct.pack("!HHIIBBHHH", src_port, dst_port, self.seq[direction], ack, 5 << 4, flags, 65535, 0, 0)
        pseudo = src_ip + dst_ip + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
        tcp = tcp[:16] + struct.pack("!H", _inet_checksum(pseudo + tcp + payload)) + tcp[18:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), self.ip_id, 0x4000, 64, 6, 0,
                         src_ip, dst_ip)
        ip = ip[:10] + struct.pack("!H", _inet_checksum(ip)) + ip[12:]
        self.ip_id += 1
        ether = b"\x00\x00\x00\x00\x00\x02" + b"\x00\x00\x00\x00\x00\x01" + b"\x08\x00"
        packet = ether + ip + tcp + payload
        seconds = int(t)
        micros = int(round((t - seconds) * 1e6))
        if micros >= 1000000:
            seconds, micros = seconds + 1, micros - 1000000
        self.file.write(struct.pack("<IIII", seconds, micros, len(packet), len(packet)) + packet)
        self.seq[direction] = (self.seq[direction] + len(payload)) & 0xFFFFFFFF

    def add(self, direction, payload, t=None):
        if t is None:
            self.time += 0.001
            t = self.time
        self._segment(direction, bytes(payload), 0x18, t)

    def close(self):
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------------------------
# Playing a script of frames and pauses
# ---------------------------------------------------------------------------------------------

SCRIPT_HELP = """Script lines (one command each; '#' starts a comment):
  send FRAME             write the frame in one write
  split N FRAME          write the frame in pieces of N octets, `gap` seconds apart
  gap SECONDS            the pause between the pieces of `split` (default 0.01)
  pause SECONDS          wait
  wait N [SECONDS]       wait until N frames in all have been received (default 5 s); the `answer`,
                         `auto` and `gap` lines right after it take effect before any later
                         frame is read
  auto on|off            answer STARTDT, STOPDT and TESTFR act with their con (104)
  answer MODE            answer every command activation (cause 6) received in an FT1.2 frame,
                         as the balanced partner's primary user data (DIR 0): `con+term` sends the
                         activation confirmation and the activation termination in one write,
                         `negative` a negative confirmation, `silent` (the default) nothing
  close                  close the connection
FRAME is hex octets, or a JSON object of frame fields (see `encode`)."""


class Player:
    """Plays a script over a connected descriptor (socket, serial device or pty master), reading on
    a thread of its own; every frame received and sent is reported as one JSON line."""

    def __init__(self, profile, fd_read, fd_write, report, pcap=None, sock=None, pcap_frames_only=False):
        self.profile = profile
        self.fd_read = fd_read
        self.fd_write = fd_write
        self.sock = sock
        self.report_file = report
        self.pcap = pcap
        self.pcap_frames_only = pcap_frames_only
        self.splitter = StreamSplitter(profile)
        self.frames = 0
        self.gap = 0.01
        self.auto = False
        self.answer = "silent"
        self.start = time.monotonic()
        self.lock = threading.Condition()
        self.write_lock = threading.Lock()
        self.closed = False
        # The frame count a `wait` is waiting for, and whether the reader holds still after that
        # frame until the script has run the lines that follow the wait.
        self.waiting_for = 0
        self.held = False
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _report(self, record):
        record["t"] = round(time.monotonic() - self.start, 4)
        with self.lock:
            self.report_file.write(json.dumps(record, sort_keys=True) + "\n")
            self.report_file.flush()

    def _write(self, octets):
        view = memoryview(octets)
        while view:
            written = os.write(self.fd_write, view)
            view = view[written:]
        if self.sock is None:
            try:
                termios.tcdrain(self.fd_write)
            except (termios.error, OSError):
                pass

    def send(self, octets, pieces=0):
        with self.write_lock:
            self._send_locked(octets, pieces)

    def _send_locked(self, octets, pieces):
        if pieces:
            for k in range(0, len(octets), pieces):
                self._write(octets[k:k + pieces])
                if k + pieces < len(octets):
                    time.sleep(self.gap)
        else:
            self._write(octets)
        frame = decode_frame(octets, self.profile)
        if self.pcap and not (self.pcap_frames_only and frame.get("frame") == "invalid"):
            self.pcap.add("c2s", octets, time.time())
        self._report({"dir": "tx", "hex": to_hex(octets), "frame": frame})

    def _read_loop(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd_read], [], [], 0.05)
                if not ready:
                    if self.closed:
                        break
                    continue
                chunk = os.read(self.fd_read, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            for kind, octets in self.splitter.feed(chunk):
                self._received(kind, octets)
        for kind, octets in self.splitter.flush():
            self._received(kind, octets)
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def _received(self, kind, octets):
        record = {"dir": "rx", "kind": kind, "hex": to_hex(octets)}
        if kind == "frame":
            record["frame"] = decode_frame(octets, self.profile)
        self._report(record)
        if self.pcap and (kind == "frame" or not self.pcap_frames_only):
            self.pcap.add("s2c", octets, time.time())
        if kind == "frame":
            frame = record["frame"]
            # Answered before the frame counts, and the reader holds still after the frame a
            # script waits for, so an answer mode changed after the wait holds from the next
            # command on.
            self._answer_activation(frame)
            with self.lock:
                self.frames += 1
                self.lock.notify_all()
                if self.waiting_for and self.frames == self.waiting_for:
                    self.waiting_for = 0
                    self.held = True
                    while self.held and not self.closed:
                        self.lock.wait(0.5)
            if self.auto and frame.get("frame") == "U" and frame["u"].endswith("_ACT"):
                self.send(encode_apci({"frame": "U", "u": frame["u"][:-4] + "_CON"}, self.profile))

    def _answer_activation(self, frame):
        """A command with cause 6 (activation) is mirrored back with cause 7 (confirmation, with the
        P/N bit for a negative one) and 10 (termination), IEC 60870-5-101 7.2.3 and 7.4."""
        if self.answer == "silent" or frame.get("frame") != "variable":
            return
        asdu = frame.get("asdu")
        if not isinstance(asdu, dict) or asdu.get("cause") != 6 or asdu.get("type", 0) < 45:
            return
        answers = [(7, 1 if self.answer == "negative" else 0)]
        if self.answer == "con+term":
            answers.append((10, 0))
        octets = b""
        for cause, negative in answers:
            reply = dict(asdu)
            reply["cause"] = cause
            reply["pn"] = negative
            octets += encode_frame({"frame": "variable", "prm": 1, "dir": 0, "fcb": 0, "fcv": 0, "fc": 3,
                                    "address": frame.get("address", 0), "asdu": reply}, self.profile)
        self.send(octets)

    def release(self):
        """Lets the reader go on after the frame a `wait` was waiting for."""
        with self.lock:
            self.waiting_for = 0
            self.held = False
            self.lock.notify_all()

    def wait_frames(self, count, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            self.held = False
            self.waiting_for = count if self.frames < count else 0
            self.lock.notify_all()
            while self.frames < count and not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            self.waiting_for = 0
            return self.frames >= count

    def frame_octets(self, text):
        text = text.strip()
        if text.startswith("{"):
            return encode_frame(json.loads(text), self.profile)
        return from_hex(text)

    def run(self, lines):
        ok = True
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            command, _, rest = line.partition(" ")
            rest = rest.strip()
            if command not in ("answer", "auto", "gap"):
                self.release()
            if command == "send":
                self.send(self.frame_octets(rest))
            elif command == "split":
                size, _, frame = rest.partition(" ")
                self.send(self.frame_octets(frame), int(size))
            elif command == "gap":
                self.gap = float(rest)
            elif command == "pause":
                time.sleep(float(rest))
            elif command == "wait":
                parts = rest.split()
                timeout = float(parts[1]) if len(parts) > 1 else 5.0
                if not self.wait_frames(int(parts[0]), timeout):
                    self._report({"event": "wait timed out", "line": number, "frames": self.frames})
                    ok = False
            elif command == "auto":
                self.auto = rest == "on"
            elif command == "answer":
                if rest not in ("con+term", "negative", "silent"):
                    raise ValueError("script line %d: answer con+term, negative or silent" % number)
                self.answer = rest
            elif command == "close":
                break
            else:
                raise ValueError("script line %d: unknown command %s" % (number, command))
        self.release()
        return ok

    def close(self, linger=0.0):
        if linger:
            time.sleep(linger)
        self.closed = True
        self.release()
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.reader.join(2.0)
        self._report({"event": "closed", "frames": self.frames})


def _make_raw(fd):
    """Raw 8-bit line, no echo, no line editing, no flow control."""
    attrs = termios.tcgetattr(fd)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[2] |= termios.CLOCAL | termios.CREAD
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def _wait_peer_raw(slave_fd, timeout):
    """Waits until the program on the other end has made its line raw (no canonical mode, no echo),
    so nothing written is echoed back or held for a line end."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lflag = termios.tcgetattr(slave_fd)[3]
        if not lflag & (termios.ICANON | termios.ECHO):
            return True
        time.sleep(0.02)
    return False


# ---------------------------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------------------------

def _add_profile_args(parser):
    parser.add_argument("--profile", choices=["101", "104", "102", "1001"], default="104",
                        help="link layer, type table and default field sizes (default 104)")
    parser.add_argument("--link", type=int, help="link-address octets, FT1.2 (0..2)")
    parser.add_argument("--cot", type=int, help="cause-of-transmission octets (1..2)")
    parser.add_argument("--ca", type=int, help="common-address octets (1..2)")
    parser.add_argument("--ioa", type=int, help="information-object-address octets (1..3)")


def profile_from_args(args):
    base = {"104": profile_104, "101": profile_101, "102": profile_102, "1001": profile_ziv}[args.profile]()
    return Profile(base.link,
                   base.link_octets if args.link is None else args.link,
                   base.cot_octets if args.cot is None else args.cot,
                   base.ca_octets if args.ca is None else args.ca,
                   base.ioa_octets if args.ioa is None else args.ioa,
                   base.record_address, base.table)


def _cmd_decode(args, profile):
    if args.hex:
        texts = " ".join(args.hex).split("/")
    else:
        texts = [line for line in sys.stdin.read().splitlines() if line.strip()]
    for text in texts:
        octets = from_hex(text)
        if args.stream:
            splitter = StreamSplitter(profile)
            for kind, piece in splitter.feed(octets) + splitter.flush():
                record = {"kind": kind, "hex": to_hex(piece)}
                if kind == "frame":
                    record["frame"] = decode_frame(piece, profile)
                print(json.dumps(record, sort_keys=True))
        else:
            print(json.dumps(decode_frame(octets, profile), sort_keys=True))
    return 0


def _cmd_encode(args, profile):
    texts = args.json or [sys.stdin.read()]
    for text in texts:
        data = json.loads(text)
        for frame in data if isinstance(data, list) else [data]:
            if args.asdu:
                print(to_hex(encode_asdu(frame, profile)))
            else:
                print(to_hex(encode_frame(frame, profile)))
    return 0


def _cmd_pcap(args, profile):
    """Lines "> FRAME" (client to server), "< FRAME" (server to client), "pause SECONDS"."""
    lines = open(args.input).read().splitlines() if args.input else sys.stdin.read().splitlines()
    with PcapWriter(args.out, server_port=args.port, start_time=args.start) as pcap:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("pause"):
                pcap.time += float(line.split()[1])
                continue
            direction = {">": "c2s", "<": "s2c"}.get(line[0])
            if direction is None:
                raise ValueError("pcap line must start with > or <: %s" % line)
            body = line[1:].strip()
            octets = encode_frame(json.loads(body), profile) if body.startswith("{") else from_hex(body)
            pcap.add(direction, octets)
    return 0


def _cmd_play(args, profile):
    lines = []
    for path in args.script or []:
        lines += open(path).read().splitlines() if path != "-" else sys.stdin.read().splitlines()
    lines += args.e or []
    report = open(args.report, "w") if args.report else sys.stdout
    pcap = PcapWriter(args.pcap, server_port=args.pcap_port) if args.pcap else None
    sock = None
    keep = []
    if args.connect:
        host, _, port = args.connect.rpartition(":")
        deadline = time.monotonic() + args.connect_timeout
        while True:
            try:
                sock = socket.create_connection((host, int(port)), timeout=args.connect_timeout)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        fd_read = fd_write = sock.fileno()
    elif args.listen is not None:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", args.listen))
        server.listen(1)
        report.write(json.dumps({"event": "listening", "port": server.getsockname()[1]}) + "\n")
        report.flush()
        server.settimeout(args.connect_timeout)
        sock, _ = server.accept()
        server.close()
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        fd_read = fd_write = sock.fileno()
    elif args.device:
        fd_read = fd_write = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
        if os.isatty(fd_read) and not args.keep_line:
            _make_raw(fd_read)
    elif args.fd is not None:
        fd_read = fd_write = args.fd
    elif args.pty:
        master, slave = os.openpty()
        keep.append(slave)
        report.write(json.dumps({"event": "pty", "path": os.ttyname(slave)}) + "\n")
        report.flush()
        if not _wait_peer_raw(slave, args.connect_timeout):
            report.write(json.dumps({"event": "line never became raw"}) + "\n")
            return 2
        fd_read = fd_write = master
    else:
        raise SystemExit("play needs --connect, --listen, --device, --fd or --pty")
    player = Player(profile, fd_read, fd_write, report, pcap, sock, args.pcap_frames_only)
    try:
        ok = player.run(lines)
    finally:
        player.close(args.linger)
        if pcap:
            pcap.close()
        for fd in keep:
            os.close(fd)
    return 0 if ok else 1


FRAME_FIELDS = """FRAME FIELDS (JSON):
  104:   {"frame": "I", "ns": 0, "nr": 0, "asdu": ASDU}   {"frame": "S", "nr": 0}
         {"frame": "U", "u": "STARTDT_ACT"}  (STARTDT/STOPDT/TESTFR _ACT/_CON)
  FT1.2: {"frame": "fixed", "c": 73, "address": 3}  or prm, fcb/acd, fcv/dfc, fc, dir instead of c
         {"frame": "variable", "c": 8, "address": 1, "asdu": ASDU}   {"frame": "single", "char": 229}
  any:   {"frame": "raw", "hex": "68 02 ..."}
  ASDU:  {"type": 13 or "M_ME_NC_1", "sq": 0, "count": N, "cause": 3, "pn": 0, "test": 0, "oa": 0,
          "ca": 1, "ra": 0 (102), "objects": [{"ioa": 100, "R32": 1.5, "QDS": {"iv": 0}}],
          "time": {...} (102 integrated totals)}
  Element keys are the element names (SIQ, DIQ, QDS, NVA, CP56Time2a, ...); times also take
  "text": "YYYY-MM-DD hh:mm:ss.fff"."""


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=FRAME_FIELDS)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("decode", help="hex octets into JSON fields")
    _add_profile_args(p)
    p.add_argument("--stream", action="store_true", help="split the octets into frames first")
    p.add_argument("hex", nargs="*", help="hex octets of one frame, '/' between frames (default: one frame per line of stdin)")

    p = sub.add_parser("encode", help="JSON fields into hex octets")
    _add_profile_args(p)
    p.add_argument("--asdu", action="store_true", help="the JSON is an ASDU, not a frame")
    p.add_argument("json", nargs="*", help="a frame (or a list of frames); default: stdin")

    p = sub.add_parser("pcap", help="frames into a pcap as the payload of a TCP stream")
    _add_profile_args(p)
    p.add_argument("--out", required=True)
    p.add_argument("--port", type=int, default=2404, help="the server's port (default 2404)")
    p.add_argument("--start", type=float, help="time of the first packet (seconds since 1970)")
    p.add_argument("--input", help="lines '> FRAME', '< FRAME', 'pause S' (default: stdin)")

    p = sub.add_parser("play", help="play a script over TCP, a serial line or a pty",
                       formatter_class=argparse.RawDescriptionHelpFormatter, epilog=SCRIPT_HELP)
    _add_profile_args(p)
    p.add_argument("--connect", help="HOST:PORT to connect to")
    p.add_argument("--listen", type=int, help="port on 127.0.0.1 to accept one connection on (0: any)")
    p.add_argument("--device", help="serial device path to open (made raw unless --keep-line)")
    p.add_argument("--keep-line", action="store_true")
    p.add_argument("--fd", type=int, help="an inherited, open descriptor of the line")
    p.add_argument("--pty", action="store_true",
                   help="make a pseudo-terminal, report its path, wait until the other side made it raw")
    p.add_argument("--connect-timeout", type=float, default=10.0)
    p.add_argument("--linger", type=float, default=0.2, help="seconds to keep reading after the script")
    p.add_argument("--report", help="file for the JSON lines (default stdout)")
    p.add_argument("--pcap", help="also record the conversation into this pcap")
    p.add_argument("--pcap-port", type=int, default=2404)
    p.add_argument("--pcap-frames-only", action="store_true",
                   help="record only whole, well-formed frames (the noise a script sends stays out)")
    p.add_argument("-e", action="append", help="a script line (after the script files)")
    p.add_argument("script", nargs="*", help="script files ('-' for stdin)")

    args = parser.parse_args(argv)
    profile = profile_from_args(args)
    try:
        return {"decode": _cmd_decode, "encode": _cmd_encode, "pcap": _cmd_pcap, "play": _cmd_play}[
            args.command](args, profile)
    except (ValueError, KeyError) as error:
        print("error: %s" % error, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())

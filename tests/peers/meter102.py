"""The energy meter behind peer101.py --profile 1001: the application of an IEC 60870-5-102
integrated-totals station with the meter's own records and the REE requests. Written from
IEC 60870-5-102 (record address, causes, the request/confirmation/termination sequence) and from
the meter's record layouts (numbers little-endian, singles IEEE 754, the seven-octet time b and the
meter's five-octet time), never from the driver's codecs: the records leave as octets this module
builds itself, and iec60870.py decodes them in the frame report.

What the meter serves (each request gives {"event": "meter", "what": ..., ...}):
  183 password       mirrored with cause 7 when it is the accepted one ("password" option, or
                     --password), else with cause 7 and P/N = 1 (0x47)
  223 contract       mirrored with cause 7 (the record address is the contract)
  181 clock          mirrored with cause 7; the event carries the time got and the meter's own
  141 -> 142         the configuration record, cause 5
  204 -> 205         record 205 at IOA 1, cause 5
  212 -> 211         the parameters of the selector (IDMAE text or the three VTCD parameters)
  206 -> 206 cause 54, the parameters kept for the next 212; 207 -> cause 7
  253 -> 254         a voltage dip for record addresses 221-230, the sequence record for 210; any
                     other record address: cause 47 negative
  189/190            ACTCON, "blocks" (default 3) BLOCK records of type 139/140 at the request's
                     IOA, one per class 1 poll, then ACTTERM
  102                ACTCON, "events" (default 3) type 1 EVENT records, ACTTERM; or 0x47
Options (peer101 "set"): "answer" "actcon" | "neg" | "none" for the REE requests and 183/223/181/207;
"actterm" "none" (silence after ACTCON: no records, no termination), "never" (the records but no
termination) or "together"; "blocks",
"events"; "fault" "cut" | "month13" for every record served while it is set (cut leaves the record
10 octets short, month13 puts month 13 into its time); "faults" a list of them, one for each record
request in turn from the first ("faults": ["month13", "cut"]: the first two requests get one each)."""

import struct
import time

import iec60870 as iec

COT_REQ, COT_ACT, COT_ACTCON, COT_ACTTERM = 5, 6, 7, 10
COT_SETTINGS_ACCEPTED = 54
COT_UNKNOWN_IOA = 47

IDMAE = (20, 5, 4)
VTCD_PARAMETERS = (12, 9, 2)
BLOCK_ENTRIES = {9: 8, 10: 6, 11: 3}

RECORD_REQUESTS = (102, 141, 189, 190, 204, 212, 253)
METER_TYPES = (102, 141, 181, 183, 189, 190, 204, 206, 207, 212, 223, 253)


def single(value):
    return struct.pack("<f", float(value))


def u(value, octets, signed=False):
    return int(value).to_bytes(octets, "little", signed=signed)


def ziv_time(t, month=None):
    """The meter's five-octet time of a struct_time: minute, hour, day, month, year of the century."""
    return bytes([t.tm_min, t.tm_hour, t.tm_mday, month if month is not None else t.tm_mon, t.tm_year % 100])


def time_b(t, ms=0):
    return iec.CP56TIME2B.encode({"text": time.strftime("%Y-%m-%d %H:%M:%S", t) + ".%03d" % ms})


def time_b_month13(t):
    octets = bytearray(time_b(t))
    octets[5] = (octets[5] & 0xF0) | 13
    return bytes(octets)


def cfg_record(t, month=None):
    o = bytearray(246)
    o[0] = 1
    o[1:3] = u(0x0102, 2)
    o[3] = 3
    o[4:8] = u(123456, 4)
    o[8] = 8
    o[9:14] = ziv_time(t, month)
    o[14:18] = bytes([14, 15, 16, 17])
    text = b"PEER-METER"
    o[18:18 + len(text)] = text
    o[38:42] = bytes([38, 39, 40, 41])
    for i, tenths in enumerate((2305, 501, 10, 0)):
        o[42 + 4 * i:46 + 4 * i] = u(tenths, 4)
    o[58:62] = bytes([58, 59, 60, 61])
    return bytes(o)


def record_205(t):
    o = bytearray(114)
    o[0:7] = time_b(t)
    for k in range(11):
        o[7 + 6 * k:11 + 6 * k] = single(1.5 * k)
        o[11 + 6 * k:13 + 6 * k] = u(-k, 2, True)
    o[73:77] = single(230.25)
    o[77:81] = single(49.75)
    o[81:84] = u(0x012345, 3)
    for i in range(3):
        o[84 + 2 * i:86 + 2 * i] = u(i + 1, 2)
    for i in range(3):
        o[90 + 7 * i:97 + 7 * i] = time_b(t)
    o[111:113] = u(-7, 2, True)
    return bytes(o)


def block_record(ioa, index, t, month=None):
    entries = BLOCK_ENTRIES[ioa]
    out = b"".join(u(1000 * (index + 1) + e, 4, True) + bytes([0x20 if e == 0 else 0]) for e in range(entries))
    return out + ziv_time(t, month)


def event_record(index, t, month=None):
    stamp = time_b_month13(t) if month == 13 else time_b(t, index)
    return bytes([index + 1, (index % 2) << 1]) + stamp


def vtcd_record(ra, t, month=None):
    stamp = time_b_month13(t) if month == 13 else time_b(t)
    return (single(230.5) + single(231.0) + single(229.5) + u(100 * (ra - 220), 4) +
            u(0x0102, 2) + u(0x0304, 2) + u(0x0506, 2) + single(180.25) + single(181.0) + single(182.75) + stamp)


def sequence_record():
    return b"".join(single(0.5 + i) for i in range(6))


class Meter:
    """The meter's state beside one station's Application (kept on it)."""

    def __init__(self):
        self.idmae = "PEER IDMAE"
        self.vtcd = [1, 2, 3]        # hundredths on the wire
        self.contract = 1
        self.served = 0              # record requests served so far


def _meter(app):
    meter = getattr(app, "meter", None)
    if meter is None:
        meter = app.meter = Meter()
    return meter


def _record_asdu(head, type_id, cause, octets, ioa, ioa_octets, fault):
    """An ASDU of one object whose record is octets built here (with its IOA when given)."""
    raw = (u(ioa, ioa_octets) if ioa is not None else b"") + octets
    if fault == "cut":
        raw = raw[:-10]
    return dict(head, type=type_id, cause=cause, sq=0, count=1, objects=[], raw=iec.to_hex(raw))


def handle(app, asdu, send, ioa_octets=1):
    """Serves one request of the meter; None when the type is not the meter's (the 102 station
    goes on), True when it was."""
    type_id = asdu["type"]
    if type_id not in METER_TYPES:
        return None
    meter = _meter(app)
    objects = asdu.get("objects", [])
    first = objects[0] if objects else {}
    head = {"ca": asdu.get("ca"), "ra": asdu.get("ra", 0)}
    ra = asdu.get("ra", 0)
    now = time.localtime()
    fault = app.options.get("fault")
    if type_id in RECORD_REQUESTS:
        # "faults": one fault for each record request in turn, from the first one served.
        faults = app.opt("faults") or []
        if fault is None and meter.served < len(faults):
            fault = faults[meter.served]
        meter.served += 1
    month = 13 if fault == "month13" else None

    def used_fault():
        if fault:
            app.out({"event": "meter fault", "fault": fault})
        return fault

    def mirror(cause, negative=False):
        send(dict(head, type=type_id, sq=asdu.get("sq", 0), cause=cause, pn=int(negative), objects=objects), 0.0)

    def report(what, **fields):
        app.out(dict({"event": "meter", "what": what, "type": type_id, "cause": asdu.get("cause"), "ra": ra},
                     **fields))

    answer = app.opt("answer", "actcon")
    if type_id == 183:
        got = first.get("PASSWORD")
        accepted = app.opt("password")
        ok = accepted is None or int(got) == int(accepted)
        report("password", accepted=ok)
        if answer != "none":
            mirror(COT_ACTCON, not ok or answer == "neg")
    elif type_id == 223:
        meter.contract = ra
        report("contract", contract=ra, value=first.get("CONTRACT"))
        if answer != "none":
            mirror(COT_ACTCON, answer == "neg")
    elif type_id == 181:
        got = first.get("CP56Time2b", {})
        report("clock", got=got.get("text"), own=time.strftime("%Y-%m-%d %H:%M:%S", now), own_t=time.time())
        if answer != "none":
            mirror(COT_ACTCON, answer == "neg")
    elif type_id == 141:
        report("configuration")
        send(_record_asdu(head, 142, COT_REQ, cfg_record(now, month), None, ioa_octets, used_fault()), 0.0)
    elif type_id == 204:
        report("record 205", ioa=first.get("ioa"))
        stamp_fault = used_fault()
        octets = record_205(now)
        if stamp_fault == "month13":
            octets = time_b_month13(now) + octets[7:]
        send(_record_asdu(head, 205, COT_REQ, octets, 1, ioa_octets, stamp_fault), 0.0)
    elif type_id in (212, 206, 207):
        a = first.get("AJUSTES", {})
        selector = (a.get("lng"), a.get("cnj"), a.get("grp"))
        if type_id == 206:
            p = first.get("PARAMETERS", {})
            if selector == IDMAE and "idmae" in p:
                meter.idmae = p["idmae"]
            elif selector == VTCD_PARAMETERS and "hundredths" in p:
                meter.vtcd = list(p["hundredths"])
            report("write parameters", selector=list(selector), parameters=p)
            mirror(COT_SETTINGS_ACCEPTED)
            return True
        if type_id == 207:
            report("activate parameters", selector=list(selector))
            if answer != "none":
                mirror(COT_ACTCON, answer == "neg")
            return True
        report("read parameters", selector=list(selector))
        if selector == IDMAE:
            data = meter.idmae.encode("latin-1")[:20]
            data += bytes(20 - len(data))
        elif selector == VTCD_PARAMETERS:
            data = b"".join(u(v, 4) for v in meter.vtcd)
        else:
            data = b""
        send(_record_asdu(head, 211, COT_REQ, bytes(selector) + data, None, ioa_octets, used_fault()), 0.0)
    elif type_id == 253:
        report("voltage dips")
        if 221 <= ra <= 230:
            send(_record_asdu(head, 254, COT_REQ, vtcd_record(ra, now, month), None, ioa_octets, used_fault()), 0.0)
        elif ra == 210:
            send(_record_asdu(head, 254, COT_REQ, sequence_record(), None, ioa_octets, used_fault()), 0.0)
        else:
            mirror(COT_UNKNOWN_IOA, True)
    elif type_id in (189, 190, 102):
        ioa = first.get("ioa", 0)
        report("ree", ioa=ioa, start=first.get("start", {}).get("text"), end=first.get("end", {}).get("text"))
        if answer == "none":
            return True
        if answer == "neg":
            mirror(COT_ACTCON, True)
            return True
        mirror(COT_ACTCON)
        term = app.opt("actterm", "apart")
        if term == "none":
            return True
        if term != "together":
            if type_id == 102:
                for k in range(int(app.opt("events", 3))):
                    send(_record_asdu(head, 1, COT_REQ, event_record(k, now, month), None, ioa_octets,
                                      used_fault()), 0.0)
            elif ioa in BLOCK_ENTRIES:
                for k in range(int(app.opt("blocks", 3))):
                    send(_record_asdu(head, type_id - 50, COT_REQ, block_record(ioa, k, now, month), ioa,
                                      ioa_octets, used_fault()), 0.0)
        if term != "never":
            mirror(COT_ACTTERM)
    return True

#!/usr/bin/env python3
"""Writes the damaged-file corpus: small files, each broken in one way.

Files named not-midi-* are not MIDI files (the reader answers 30274); every
other file must open. Run from anywhere; it rewrites corpus/ beside it.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def chunk(cid, body, length=None):
    return cid + struct.pack(">I", len(body) if length is None else length) + body


def header(fmt=1, ntracks=1, division=480, length=None, extra=b""):
    return chunk(b"MThd", struct.pack(">HHH", fmt, ntracks, division) + extra, length)


def track(body, length=None):
    return chunk(b"MTrk", body, length)


def tempo(us, delta=0):
    return bytes([delta, 0xFF, 0x51, 0x03]) + us.to_bytes(3, "big")


EOT = bytes([0x00, 0xFF, 0x2F, 0x00])
NOTE = bytes([0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00])
CHORD = bytes([0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x00, 0x43, 0x64,
               0x83, 0x60, 0x3C, 0x00, 0x00, 0x40, 0x00, 0x00, 0x43, 0x00])
SONG = header(1, 2) + track(tempo(500000) + EOT) + track(CHORD + EOT)


def rmid(smf, before=b""):
    body = b"RMID" + before + b"data" + struct.pack("<I", len(smf)) + smf
    return b"RIFF" + struct.pack("<I", len(body)) + body


FILES = {
    # sound files, as seeds for the fuzzer
    "format0.mid": header(0, 1) + track(CHORD + EOT),
    "format1-tempo-change.mid": header(1, 2) + track(tempo(500000) + tempo(250000, 0x60) + EOT) + track(CHORD + EOT),
    "format2.mid": header(2, 2) + track(NOTE + EOT) + track(tempo(1000000) + NOTE + EOT),
    "smpte-25-40.mid": header(0, 1, 0xE728) + track(NOTE + EOT),
    "rmid.mid": rmid(SONG, b"DISP" + struct.pack("<I", 3) + b"abc\x00"),
    "sysex-packets.mid": header(0, 1) + track(bytes([0x00, 0xF0, 0x02, 0x43, 0x12, 0x10, 0xF7, 0x02, 0x00, 0x43,
                                                     0x10, 0xF7, 0x02, 0x00, 0xF7, 0x00, 0xF7, 0x01, 0xFA]) + EOT),
    "running-status-across-meta.mid": header(0, 1) + track(bytes([0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 0x41,
                                                                  0x00, 0x3E, 0x64]) + EOT),
    # cut short
    "not-midi-cut-in-header.mid": SONG[:11],
    "cut-in-track-header.mid": SONG[:18],
    "cut-in-event.mid": SONG[:-6],
    "cut-in-sysex.mid": header(0, 1) + track(bytes([0x00, 0xF0, 0x10, 0x43, 0x12]), 100),
    "cut-in-meta.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xFF, 0x03, 0x20, 0x41]), 100),
    # lengths that lie
    "track-length-huge.mid": header(0, 1) + track(CHORD + EOT, 0xFFFFFFFF),
    "track-length-zero.mid": header(1, 2) + track(CHORD + EOT, 0) + track(NOTE + EOT),
    "track-length-short.mid": header(0, 1) + track(CHORD + EOT, 5),
    "header-length-huge.mid": header(1, 2, 480, 0xFFFFFFF0) + track(NOTE + EOT),
    "header-length-long.mid": header(1, 1, 480, 10, b"\xAA\xBB\xCC\xDD") + track(NOTE + EOT),
    "header-length-short.mid": header(1, 1, 480, 2) + track(NOTE + EOT),
    "header-count-wrong.mid": header(1, 9) + track(NOTE + EOT),
    "meta-length-huge.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 0x41]) + EOT),
    "sysex-length-huge.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x01]) + EOT),
    "tempo-length-wrong.mid": header(0, 1) + track(bytes([0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1]) + NOTE + EOT),
    "end-of-track-length-wrong.mid": header(0, 1) + track(bytes([0x00, 0xFF, 0x2F, 0x01, 0x00]) + NOTE + EOT),
    # numbers too long or too large
    "delta-five-bytes.mid": header(0, 1) + track(NOTE + bytes([0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x40, 0x64]) + EOT),
    "delta-largest.mid": header(0, 1, 1) + track(tempo(0xFFFFFF) + bytes([0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64]) * 3 + EOT),
    "meta-length-five-bytes.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01]) + EOT),
    "tempo-zero.mid": header(0, 1) + track(tempo(0) + NOTE + EOT),
    # bytes that cannot stand where they are
    "data-byte-without-status.mid": header(0, 1) + track(bytes([0x00, 0x3C, 0x64]) + NOTE + EOT),
    "status-in-data.mid": header(0, 1) + track(NOTE + bytes([0x00, 0x90, 0x3C, 0x90, 0x64]) + EOT),
    "system-common-status.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xF3, 0x01]) + NOTE + EOT),
    "running-status-after-sysex.mid": header(0, 1) + track(NOTE + bytes([0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x64]) + EOT),
    # odd headers
    "division-zero.mid": header(0, 1, 0) + track(NOTE + EOT),
    "smpte-zero-ticks.mid": header(0, 1, 0xE700) + track(NOTE + EOT),
    "smpte-drop-frame.mid": header(0, 1, 0xE350) + track(NOTE + EOT),
    "format-seven.mid": header(7, 2) + track(NOTE + EOT) + track(NOTE + EOT),
    "no-tracks.mid": header(1, 0),
    "empty-tracks.mid": header(1, 40) + track(b"") * 20 + track(EOT) * 20,
    "unknown-chunks.mid": header(1, 2) + chunk(b"XFIH", b"x" * 7) + track(NOTE + EOT) + chunk(b"\x00\x00\x00\x00", b"") + track(NOTE),
    "trailing-garbage.mid": SONG + b"garbage that is not a chunk",
    "trailing-bytes.mid": SONG + b"\x00\x01",
    "one-instant.mid": header(0, 1) + track(bytes([0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x00]) * 100 + EOT),
    "rmid-chunk-size-huge.mid": b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"RMIDdata" + struct.pack("<I", 0xFFFFFFF0) + SONG,
    # not MIDI at all
    "not-midi-empty.mid": b"",
    "not-midi-text.mid": b"C D E F G A B c\n",
    "not-midi-riff-wave.mid": b"RIFF" + struct.pack("<I", 4) + b"WAVE",
    "not-midi-riff-cut-short.mid": b"RIFF\x04VE",
    "not-midi-rmid-without-data.mid": b"RIFF" + struct.pack("<I", 4) + b"RMID",
    "not-midi-rmid-chunk-past-end.mid": b"RIFF" + struct.pack("<I", 24) + b"RMIDLIST" + struct.pack("<I", 1000) + b"INFO",
    "not-midi-rmid-data-garbage.mid": rmid(b"garbage!" + SONG),
    "not-midi-track-only.mid": track(NOTE + EOT),
}


def main():
    HERE.mkdir(exist_ok=True)
    for old in HERE.iterdir():
        old.unlink()
    for name, data in FILES.items():
        (HERE / name).write_bytes(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Write the hand-made photo fixtures byte by byte (python3 standard library only).

    craft_exif.py jpegs OUTDIR   every fixture JPEG whose Exif block is built here
    craft_exif.py png FILE       an 8x8 RGB PNG without metadata, the source image
                                 for the AVIF, PNG and WebP fixtures
    craft_exif.py png64 FILE     the same gradient at 64x64, for the HEIC fixtures
    craft_exif.py png6448 FILE   the same gradient at 64x48, for the grid HEIC fixture
    craft_exif.py tiff FILE      an 8x8 RGB uncompressed TIFF without GPS or Exif,
                                 the base for the TIFF fixture
    craft_exif.py idat IN OUT    the HEIF file IN with its Exif item moved into an
                                 item data box ('idat', construction method 1)

Everything is deterministic: the same bytes on every run.  The Exif blocks are
built here instead of with ExifTool because several fixtures need field types,
counts or rational denominators that ExifTool would not write (SRATIONAL
latitude, BYTE reference, 2-value latitude, LONG latitude, 3600/100 seconds,
zero denominator, lower-case reference).
"""

import struct
import sys
import zlib
from pathlib import Path

# Exif/TIFF field types
BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SRATIONAL = 1, 2, 3, 4, 5, 7, 10

# Tags
TAG_EXIF_IFD = 0x8769
TAG_GPS_IFD = 0x8825
TAG_EXIF_VERSION = 0x9000
TAG_DATETIME_ORIGINAL = 0x9003
TAG_GPS_VERSION = 0x0000
TAG_GPS_LAT_REF = 0x0001
TAG_GPS_LAT = 0x0002
TAG_GPS_LON_REF = 0x0003
TAG_GPS_LON = 0x0004

# The image part (DQT, SOF0, DHT, SOS, scan data, EOI) of an 8x8 colour
# baseline JPEG, taken once from
#   convert -size 8x8 gradient:'#3060c0-#c0a030' -strip -quality 75 \
#           -sampling-factor 1x1 tiny.jpg
# by dropping its SOI and APP0.  Kept here so that the fixtures do not depend
# on the ImageMagick version.
JPEG_IMAGE_PART = bytes.fromhex(
    "ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c"
    "1c2837292c30313434341f27393d38323c2e333432ffdb0043010909090c0b0c180d0d1832211c213232323232323232"
    "323232323232323232323232323232323232323232323232323232323232323232323232323232323232ffc000110800"
    "08000803011100021101031101ffc40014000100000000000000000000000000000002ffc40016100003000000000000"
    "0000000000000000001562ffc40014010100000000000000000000000000000002ffc400171100030100000000000000"
    "00000000000000156116ffda000c03010002110311003f0008e43a2a05f0ffd9"
)

# JFIF APP0 segment (version 1.01, pixel density 1x1 without unit, no thumbnail).
JFIF_APP0 = bytes.fromhex("ffe000104a46494600010100000100010000")

SOI = b"\xff\xd8"

# truncated.jpg keeps only the first TRUNCATED_LENGTH bytes of be_north_east.jpg.
# be_north_east.jpg is: SOI (2 bytes), APP1 marker + length (4), "Exif\0\0" (6),
# the 202-byte TIFF block from file offset 12 (IFD0 at TIFF offset 8, Exif IFD
# at 38, GPS IFD at 88 with GPSLatitude's entry at 114..125), then the image
# part.  132 bytes end 120 bytes into the TIFF block, in the middle of the GPS
# IFD's GPSLatitude entry: IFD0, the Exif IFD and DateTimeOriginal are whole;
# the rest of the GPS IFD, the coordinate values, the rest of the APP1 segment
# (which claims 210 bytes) and the whole image are missing.
TRUNCATED_LENGTH = 132


class Entry:
    """One IFD entry; values are Python numbers/bytes, encoded at build time."""

    def __init__(self, tag, ftype, values, count=None):
        self.tag = tag
        self.ftype = ftype
        self.values = values
        self.count = count

    def encode(self, bo):
        t, v = self.ftype, self.values
        if t in (BYTE, UNDEFINED):
            data = bytes(v)
            count = len(data)
        elif t == ASCII:
            data = v  # bytes, caller includes the terminating NUL if wanted
            count = len(data)
        elif t == SHORT:
            data = b"".join(struct.pack(bo + "H", x) for x in v)
            count = len(v)
        elif t == LONG:
            data = b"".join(struct.pack(bo + "I", x) for x in v)
            count = len(v)
        elif t == RATIONAL:
            data = b"".join(struct.pack(bo + "II", n, d) for n, d in v)
            count = len(v)
        elif t == SRATIONAL:
            data = b"".join(struct.pack(bo + "ii", n, d) for n, d in v)
            count = len(v)
        else:
            raise ValueError(f"unsupported type {t}")
        if self.count is not None:
            count = self.count
        return count, data


def build_tiff(bo, ifd0, exif=None, gps=None):
    """Build a TIFF block: header, IFD0, then Exif IFD and GPS IFD.

    bo is "<" (Intel, "II") or ">" (Motorola, "MM").  Each IFD is followed by
    the values that do not fit in 4 bytes, every value starting on an even
    offset.  IFD0's next-IFD offset is 0: there is no IFD1, so no thumbnail.
    """
    ifd0 = list(ifd0)
    if exif is not None:
        ifd0.append(Entry(TAG_EXIF_IFD, LONG, [0]))
    if gps is not None:
        ifd0.append(Entry(TAG_GPS_IFD, LONG, [0]))
    ifds = [("ifd0", ifd0)]
    if exif is not None:
        ifds.append(("exif", exif))
    if gps is not None:
        ifds.append(("gps", gps))

    def ifd_size(entries):
        size = 2 + 12 * len(entries) + 4
        for e in entries:
            _, data = e.encode(bo)
            if len(data) > 4:
                size += len(data) + (len(data) & 1)
        return size

    # Pass 1: where each IFD starts.
    offsets = {}
    pos = 8
    for name, entries in ifds:
        offsets[name] = pos
        pos += ifd_size(entries)

    # Fill in the sub-IFD pointers.
    for e in ifd0:
        if e.tag == TAG_EXIF_IFD:
            e.values = [offsets["exif"]]
        elif e.tag == TAG_GPS_IFD:
            e.values = [offsets["gps"]]

    # Pass 2: serialise.
    out = bytearray(b"II" if bo == "<" else b"MM")
    out += struct.pack(bo + "HI", 42, 8)
    for name, entries in ifds:
        assert len(out) == offsets[name]
        entries = sorted(entries, key=lambda e: e.tag)
        data_pos = len(out) + 2 + 12 * len(entries) + 4
        head = bytearray(struct.pack(bo + "H", len(entries)))
        tail = bytearray()
        for e in entries:
            count, data = e.encode(bo)
            if len(data) <= 4:
                field = data.ljust(4, b"\0")
            else:
                field = struct.pack(bo + "I", data_pos + len(tail))
                tail += data
                if len(data) & 1:
                    tail += b"\0"
            head += struct.pack(bo + "HHI", e.tag, e.ftype, count) + field
        head += struct.pack(bo + "I", 0)  # no next IFD
        out += head + tail
    return bytes(out)


def jpeg_with_exif(tiff):
    payload = b"Exif\0\0" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    return SOI + app1 + JPEG_IMAGE_PART


def exif_ifd(datetime_original):
    entries = [Entry(TAG_EXIF_VERSION, UNDEFINED, b"0232")]
    if datetime_original is not None:
        entries.append(Entry(TAG_DATETIME_ORIGINAL, ASCII, datetime_original.encode() + b"\0"))
    return entries


def ascii_ref(letter):
    # The usual form: ASCII, count 2, the letter and its NUL.
    return Entry(0, ASCII, letter.encode() + b"\0")


def gps_ifd(lat_ref, lat, lon_ref, lon):
    """lat_ref/lon_ref and lat/lon are Entry objects whose tag gets set here."""
    lat_ref.tag, lat.tag, lon_ref.tag, lon.tag = TAG_GPS_LAT_REF, TAG_GPS_LAT, TAG_GPS_LON_REF, TAG_GPS_LON
    return [Entry(TAG_GPS_VERSION, BYTE, [2, 3, 0, 0]), lat_ref, lat, lon_ref, lon]


def rat(*pairs):
    return Entry(0, RATIONAL, list(pairs))


DTO = "2023:07:14 16:05:09"


def fixtures():
    """name -> bytes for every crafted JPEG."""
    f = {}

    # Big-endian (Motorola) Exif: 48 deg 30 min N, 11 deg E -> 48.5, 11.0.
    f["be_north_east.jpg"] = jpeg_with_exif(build_tiff(
        ">", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("N"), rat((48, 1), (30, 1), (0, 1)),
                ascii_ref("E"), rat((11, 1), (0, 1), (0, 1)))))

    # Little-endian (Intel) Exif, southern/western hemisphere, seconds with
    # denominator 100, and a capture time with month 13 (not a valid date).
    f["le_south_west.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd("2021:13:01 00:00:00"),
        gps_ifd(ascii_ref("S"), rat((33, 1), (52, 1), (3600, 100)),
                ascii_ref("W"), rat((151, 1), (12, 1), (30, 1)))))

    # GPSLatitude as SRATIONAL (type 10) with negative degrees; no Exif IFD,
    # so no capture time.
    f["srational_lat.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], None,
        gps_ifd(ascii_ref("N"), Entry(0, SRATIONAL, [(-10, 1), (0, 1), (0, 1)]),
                ascii_ref("E"), rat((20, 1), (0, 1), (0, 1)))))

    # GPSLatitudeRef as BYTE (type 1), count 1, holding 'S' (0x53).
    f["ref_as_bytes.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(Entry(0, BYTE, [0x53]), rat((10, 1), (0, 1), (0, 1)),
                ascii_ref("E"), rat((20, 1), (0, 1), (0, 1)))))

    # GPSLatitude with only two rationals (degrees, minutes).
    f["lat_two_rationals.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("N"), rat((10, 1), (30, 1)),
                ascii_ref("E"), rat((20, 1), (0, 1), (0, 1)))))

    # GPSLatitude as LONG (type 4): 10, 0, 0.
    f["lat_as_integers.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("N"), Entry(0, LONG, [10, 0, 0]),
                ascii_ref("E"), rat((20, 1), (0, 1), (0, 1)))))

    # GPSLatitude degrees 48/0: a zero denominator.
    f["zero_denominator.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("N"), rat((48, 0), (0, 1), (0, 1)),
                ascii_ref("E"), rat((11, 1), (0, 1), (0, 1)))))

    # References in the usual form: ASCII count 2, "S\0" and "W\0".
    f["ref_with_nul.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("S"), rat((10, 1), (0, 1), (0, 1)),
                ascii_ref("W"), rat((20, 1), (0, 1), (0, 1)))))

    # Lower-case references "s\0" and "w\0" (Exif only defines upper case).
    f["ref_lowercase.jpg"] = jpeg_with_exif(build_tiff(
        "<", [], exif_ifd(DTO),
        gps_ifd(ascii_ref("s"), rat((10, 1), (0, 1), (0, 1)),
                ascii_ref("w"), rat((20, 1), (0, 1), (0, 1)))))

    # Exif with a capture time but no GPS IFD at all.
    f["no_gps.jpg"] = jpeg_with_exif(build_tiff("<", [], exif_ifd(DTO), None))

    # A plain JFIF JPEG: no APP1, no Exif.
    f["no_exif.jpg"] = SOI + JFIF_APP0 + JPEG_IMAGE_PART

    # be_north_east.jpg's Exif segment with an XMP packet (and an ICC profile) before or
    # after it, as editing programs write them.
    be_app1 = f["be_north_east.jpg"][2:2 + 2 + struct.unpack(">H", f["be_north_east.jpg"][4:6])[0]]
    xmp, icc = xmp_app1(3000), icc_app2(600)
    f["xmp_before_exif.jpg"] = SOI + xmp + icc + be_app1 + JPEG_IMAGE_PART
    f["xmp_after_exif.jpg"] = SOI + be_app1 + icc + xmp + JPEG_IMAGE_PART

    # be_north_east.jpg cut inside its Exif block (see TRUNCATED_LENGTH).
    be = f["be_north_east.jpg"]
    app1_end = 2 + 2 + struct.unpack(">H", be[4:6])[0]
    assert 12 < TRUNCATED_LENGTH < app1_end, "cut must fall inside the TIFF block"
    f["truncated.jpg"] = be[:TRUNCATED_LENGTH]

    # A Canon maker note in the Exif IFD (a directory of two entries whose values fit in them),
    # with Make "Canon" in IFD0 so that readers decode it.
    maker_note = struct.pack(">H", 2) + struct.pack(">HHIHH", 0x0001, SHORT, 2, 4, 1) \
        + struct.pack(">HHII", 0x0010, LONG, 1, 0x80000350) + struct.pack(">I", 0)
    f["canon_maker_note.jpg"] = jpeg_with_exif(build_tiff(
        ">", [Entry(0x010F, ASCII, b"Canon\0")],
        exif_ifd(DTO) + [Entry(0x927C, UNDEFINED, maker_note)],
        gps_ifd(ascii_ref("N"), rat((48, 1), (30, 1), (0, 1)),
                ascii_ref("E"), rat((11, 1), (0, 1), (0, 1)))))

    # A PNG with be_north_east.jpg's Exif block in the raw-profile text form.
    f["png_raw_profile.jpg"] = png_with_raw_profile(be[12:app1_end])
    return f


def xmp_app1(size):
    """An APP1 segment with an XMP packet of `size` bytes (XMP part 3, 1.1.3), padded with blanks."""
    body = (
        '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        '<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
        'xmlns:exif="http://ns.adobe.com/exif/1.0/" xmp:CreatorTool="craft_exif.py" '
        'exif:GPSLatitude="48,30.0N" exif:GPSLongitude="11,0.0E"/>\n'
        '</rdf:RDF></x:xmpmeta>\n').encode()
    end = b'<?xpacket end="w"?>'
    packet = body + b" " * (size - len(body) - len(end)) + end
    payload = b"http://ns.adobe.com/xap/1.0/\0" + packet
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def icc_app2(size):
    """An APP2 segment holding an ICC profile of `size` bytes in one chunk (ICC.1, B.4): a header
    with its size, version and signature, and a tag table with one copyright text."""
    profile = bytearray(size)
    struct.pack_into(">I", profile, 0, size)
    struct.pack_into(">I", profile, 8, 0x02100000)
    profile[12:24] = b"mntrRGB XYZ "
    profile[36:40] = b"acsp"
    text = b"text\0\0\0\0craft_exif.py\0"
    struct.pack_into(">I4sII", profile, 128, 1, b"cprt", 144, len(text))
    profile[144:144 + len(text)] = text
    payload = b"ICC_PROFILE\0" + bytes((1, 1)) + bytes(profile)
    return b"\xff\xe2" + struct.pack(">H", len(payload) + 2) + payload


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_raw_profile(tiff):
    """The 8x8 PNG with the Exif block in a zTXt chunk in ImageMagick's raw-profile form: a line
    feed, the profile name, its length in bytes, then the bytes as hex, 72 digits a line."""
    payload = b"Exif\0\0" + tiff
    hex_digits = payload.hex()
    lines = "".join(hex_digits[i:i + 72] + "\n" for i in range(0, len(hex_digits), 72))
    profile = f"\nexif\n{len(payload):8d}\n{lines}".encode()
    ztxt = png_chunk(b"zTXt", b"Raw profile type exif\0\0" + zlib.compress(profile, 9))
    plain = png_bytes()
    ihdr_end = 8 + 12 + 13
    return plain[:ihdr_end] + ztxt + plain[ihdr_end:]


def boxes(data, start, end):
    """(offset, size, type) of the ISO base media boxes between start and end."""
    found = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        found.append((start, size, kind))
        start += size
    return found


def heif_with_exif_in_idat(data):
    """Moves the Exif item of a HEIF file whose iloc box has version 0 into an idat box at the end
    of its meta box (ISO/IEC 14496-12, 8.11.3: construction method 1), shifts the other items'
    offsets by the growth of the meta box and blanks the item's old bytes."""
    top = {kind: (offset, size) for offset, size, kind in boxes(data, 0, len(data))}
    meta_at, meta_size = top[b"meta"]
    children = {kind: (offset, size) for offset, size, kind in
                boxes(data, meta_at + 12, meta_at + meta_size)}
    # iinf: find the item of type Exif.
    iinf_at, _ = children[b"iinf"]
    exif_id = None
    for offset, size, kind in boxes(data, iinf_at + 14, iinf_at + children[b"iinf"][1]):
        item_id, _, item_type = struct.unpack(">HH4s", data[offset + 12:offset + 20])
        if item_type == b"Exif":
            exif_id = item_id
    iloc_at, iloc_size = children[b"iloc"]
    assert data[iloc_at + 8] == 0, "iloc version 0 expected"
    sizes = data[iloc_at + 12], data[iloc_at + 13]
    offset_size, length_size, base_size = sizes[0] >> 4, sizes[0] & 15, sizes[1] >> 4
    assert (offset_size, length_size, base_size) == (4, 4, 4) or base_size in (0, 4)
    fmt = {0: "", 4: "I", 8: "Q"}
    count = struct.unpack(">H", data[iloc_at + 14:iloc_at + 16])[0]
    at = iloc_at + 16
    items = []
    for _ in range(count):
        item_id, reference = struct.unpack(">HH", data[at:at + 4])
        at += 4
        base = struct.unpack(">" + fmt[base_size], data[at:at + base_size])[0] if base_size else 0
        at += base_size
        extent_count = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        extents = []
        for _ in range(extent_count):
            offset = struct.unpack(">" + fmt[offset_size], data[at:at + offset_size])[0]
            length = struct.unpack(">" + fmt[length_size], data[at + offset_size:
                                                           at + offset_size + length_size])[0]
            at += offset_size + length_size
            extents.append((offset, length))
        items.append((item_id, reference, base, extents))
    exif = b"".join(data[base + o:base + o + n] for i, _, base, ext in items if i == exif_id
                    for o, n in ext)
    idat = struct.pack(">I4s", 8 + len(exif), b"idat") + exif

    def new_iloc(shift):
        body = bytearray(struct.pack(">BBBBBBH", 1, 0, 0, 0, 0x44, 0x40, len(items)))
        for item_id, reference, base, extents in items:
            if item_id == exif_id:
                body += struct.pack(">HHHIH", item_id, 1, reference, 0, 1)
                body += struct.pack(">II", 0, len(exif))
            else:
                body += struct.pack(">HHHIH", item_id, 0, reference, base + shift if base else 0,
                                    len(extents))
                for offset, length in extents:
                    body += struct.pack(">II", offset if base else offset + shift, length)
        return struct.pack(">I4s", 8 + len(body), b"iloc") + bytes(body)

    growth = len(new_iloc(0)) - iloc_size + len(idat)
    meta_body = (data[meta_at + 8:iloc_at] + new_iloc(growth) +
                 data[iloc_at + iloc_size:meta_at + meta_size] + idat)
    out = bytearray(data[:meta_at] + struct.pack(">I4s", 8 + len(meta_body), b"meta") + meta_body
                    + data[meta_at + meta_size:])
    for item_id, _, base, extents in items:
        if item_id == exif_id:
            for offset, length in extents:
                start = base + offset + growth
                out[start:start + length] = bytes(length)
    return bytes(out)


def gradient_row(y, width, height):
    """One row of RGB pixels of a blue-to-ochre gradient."""
    row = bytearray()
    for x in range(width):
        fx, fy = x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1)
        row += bytes((0x30 + fx * 0x90 // 255, 0x60 + fy * 0x40 // 255, 0xC0 - fx * 0x90 // 255))
    return row


def png_bytes(width=8, height=8):
    """An RGB gradient PNG with only IHDR, IDAT and IEND (no dates, no text)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        rows += gradient_row(y, width, height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def tiff_bytes(width=8, height=8):
    """A little-endian uncompressed RGB TIFF, one strip, no Exif or GPS."""
    pixels = bytearray()
    for y in range(height):
        pixels += gradient_row(y, width, height)
    # Layout: header (8), IFD0, its out-of-line values, then the pixel strip.
    n = 10
    ifd_end = 8 + 2 + 12 * n + 4
    bps_off = ifd_end            # BitsPerSample 8,8,8 (3 SHORTs = 6 bytes)
    strip_off = bps_off + 6
    entries = [
        (0x0100, SHORT, 1, struct.pack("<HH", width, 0)),             # ImageWidth
        (0x0101, SHORT, 1, struct.pack("<HH", height, 0)),            # ImageLength
        (0x0102, SHORT, 3, struct.pack("<I", bps_off)),               # BitsPerSample
        (0x0103, SHORT, 1, struct.pack("<HH", 1, 0)),                 # Compression: none
        (0x0106, SHORT, 1, struct.pack("<HH", 2, 0)),                 # Photometric: RGB
        (0x0111, LONG, 1, struct.pack("<I", strip_off)),              # StripOffsets
        (0x0115, SHORT, 1, struct.pack("<HH", 3, 0)),                 # SamplesPerPixel
        (0x0116, SHORT, 1, struct.pack("<HH", height, 0)),            # RowsPerStrip
        (0x0117, LONG, 1, struct.pack("<I", len(pixels))),            # StripByteCounts
        (0x011C, SHORT, 1, struct.pack("<HH", 1, 0)),                 # PlanarConfig: chunky
    ]
    assert len(entries) == n
    out = bytearray(b"II" + struct.pack("<HI", 42, 8))
    out += struct.pack("<H", n)
    for tag, ftype, count, field in entries:
        out += struct.pack("<HHI", tag, ftype, count) + field
    out += struct.pack("<I", 0)
    out += struct.pack("<HHH", 8, 8, 8)
    assert len(out) == strip_off
    out += pixels
    return bytes(out)


def main(argv):
    if len(argv) == 4 and argv[1] == "idat":
        Path(argv[3]).write_bytes(heif_with_exif_in_idat(Path(argv[2]).read_bytes()))
        return 0
    if len(argv) != 3 or argv[1] not in ("jpegs", "png", "png64", "png6448", "tiff"):
        sys.stderr.write(__doc__)
        return 2
    what, target = argv[1], Path(argv[2])
    if what == "jpegs":
        target.mkdir(parents=True, exist_ok=True)
        for name, data in fixtures().items():
            (target / name).write_bytes(data)
    elif what == "png":
        target.write_bytes(png_bytes())
    elif what == "png64":
        target.write_bytes(png_bytes(64, 64))
    elif what == "png6448":
        target.write_bytes(png_bytes(64, 48))
    else:
        target.write_bytes(tiff_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

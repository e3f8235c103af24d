#!/usr/bin/env python3
"""Builds the benchmark's photo corpus (once; later calls find it ready).

Making a realistic 2-3 MB camera JPEG takes ImageMagick and ExifTool many seconds, so only a few
masters are made that way. Every photo of the corpus is a copy of a master whose GPS position,
hemisphere references and capture time are patched in place in the Exif block: the copies differ
where a reader looks and have exactly the master's layout.

The photos are of four kinds, as users' folders hold them:
  xmp        a camera JPEG with an XMP packet of 3-30 KB after its Exif segment (edited exports)
  makernote  a camera JPEG with a large maker note (about 30 KB, Canon's form) in its Exif block,
             an ICC profile and an XMP packet
  phone      a phone-style JPEG: Exif with a thumbnail, an MPF segment (CIPA DC-007) and a second,
             smaller JPEG after the first, and a small XMP packet
  heic       a HEIC photo named .jpg, with an Exif item that ExifTool added after encoding
A mix has 60 % xmp, 15 % makernote, 15 % phone and 10 % heic; of those, 9 % carry no position and
1 % are no images at all.

Layout under ROOT:
  masters/     the masters (camera-like IFD0 and Exif IFD, GPS IFD, IFD1 with a thumbnail)
  flat/        PHOTOS photos of the mix in one folder
  tree/        PHOTOS other photos of the mix in a nested tree (year/month/day-event, 20 a folder)
  kinds/KIND/  KIND_PHOTOS photos of each kind alone, in one folder
  many/        100,000 tiny photos in 100 folders, for the memory figure
"""

import os
import random
import shutil
import struct
import subprocess
import sys

CORPUS_VERSION = "4"
KINDS = ("xmp", "makernote", "phone", "heic")
CONVERT = "/usr/bin/convert"  # /usr/local/bin may hold a stand-in without plasma or noise
MANY_FOLDERS = 100
MANY_PER_FOLDER = 1000

# Camera-like tags: what a mid-range camera writes, less its MakerNote (no tool writes a real one).
CAMERA_TAGS = [
    "-JFIF:all=",
    "-Make=Canon",
    "-Model=Canon EOS 80D",
    "-Orientation#=1",
    "-XResolution=72",
    "-YResolution=72",
    "-ResolutionUnit=inches",
    "-Software=Firmware Version 1.0.2",
    "-Artist=",
    "-Copyright=",
    "-ModifyDate=2023:07:05 08:04:12",
    "-YCbCrPositioning=co-sited",
    "-ExposureTime=1/250",
    "-FNumber=5.6",
    "-ExposureProgram=Aperture-priority AE",
    "-ISO=200",
    "-SensitivityType=Recommended Exposure Index",
    "-RecommendedExposureIndex=200",
    "-ExifVersion=0231",
    "-DateTimeOriginal=2023:07:05 08:04:12",
    "-CreateDate=2023:07:05 08:04:12",
    "-OffsetTime=+02:00",
    "-OffsetTimeOriginal=+02:00",
    "-ComponentsConfiguration#=1 2 3 0",
    "-ShutterSpeedValue=1/250",
    "-ApertureValue=5.6",
    "-ExposureCompensation=0",
    "-MeteringMode=Multi-segment",
    "-EXIF:Flash#=16",
    "-FocalLength=35",
    "-SubSecTime=53",
    "-SubSecTimeOriginal=53",
    "-SubSecTimeDigitized=53",
    "-FlashpixVersion=0100",
    "-ColorSpace=sRGB",
    "-FocalPlaneXResolution=6086.021505",
    "-FocalPlaneYResolution=6090.651558",
    "-FocalPlaneResolutionUnit=inches",
    "-CustomRendered=Normal",
    "-ExposureMode=Auto",
    "-WhiteBalance=Auto",
    "-SceneCaptureType=Standard",
    "-SerialNumber=123456789012",
    "-LensInfo=18 135 0 0",
    "-LensModel=EF-S18-135mm f/3.5-5.6 IS USM",
    "-LensSerialNumber=0000000000",
    "-InteropIndex=R98 - DCF basic file (sRGB)",
    "-InteropVersion=0100",
]

GPS_TAGS = [
    "-GPSVersionID=2.3.0.0",
    "-GPSLatitudeRef=N",
    "-GPSLatitude=47.376888",
    "-GPSLongitudeRef=E",
    "-GPSLongitude=8.541694",
    "-GPSAltitudeRef=Above Sea Level",
    "-GPSAltitude=408",
    "-GPSTimeStamp=06:04:12",
    "-GPSSatellites=8",
    "-GPSMapDatum=WGS-84",
    "-GPSDateStamp=2023:07:05",
]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def make_master(folder, name, width, height, seed, attenuate, with_gps):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    image = path + ".image.jpg"
    thumb = path + ".thumb.jpg"
    # Plasma gives large smooth areas, the noise the fine grain of a sensor at ISO 200: together
    # they compress like a photo (2-3 MB for 8 megapixels at quality 92).
    run(CONVERT, "-size", f"{width}x{height}", "-seed", str(seed), "plasma:fractal", "-blur",
        "0x1", "-attenuate", str(attenuate), "+noise", "Gaussian", "-sampling-factor", "2x2",
        "-quality", "92", image)
    run(CONVERT, image, "-thumbnail", "160x120", "-strip", "-quality", "92", thumb)
    tags = CAMERA_TAGS + (GPS_TAGS if with_gps else [])
    run("exiftool", "-q", "-overwrite_original", *tags, f"-ThumbnailImage<={thumb}", image)
    os.remove(thumb)
    os.rename(image, path)
    return path


class ExifLayout:
    """Where the patched values sit in a master's bytes."""

    def __init__(self, data, tiff=None):
        start = 2
        self.tiff = tiff
        while tiff is None and start + 4 <= len(data) and data[start] == 0xFF:
            marker = data[start + 1]
            length = struct.unpack(">H", data[start + 2:start + 4])[0]
            if marker == 0xE1 and data[start + 4:start + 10] == b"Exif\0\0":
                self.tiff = start + 10
                break
            if marker == 0xDA:
                break
            start += 2 + length
        if self.tiff is None:
            raise ValueError("no Exif block")
        order = data[self.tiff:self.tiff + 2]
        self.endian = "<" if order == b"II" else ">"
        ifd0 = self.u32(data, self.tiff + 4)
        entries = self.entries(data, ifd0)
        self.gps = {}
        if 0x8825 in entries:
            self.gps = self.entries(data, self.u32(data, entries[0x8825] + 8))
        exif = self.entries(data, self.u32(data, entries[0x8769] + 8))
        self.date_time_original = self.tiff + self.u32(data, exif[0x9003] + 8)

    def u32(self, data, offset):
        return struct.unpack(self.endian + "I", data[offset:offset + 4])[0]

    def entries(self, data, ifd_offset):
        """Tag -> file offset of its 12-byte IFD entry."""
        at = self.tiff + ifd_offset
        count = struct.unpack(self.endian + "H", data[at:at + 2])[0]
        return {
            struct.unpack(self.endian + "H", data[at + 2 + 12 * i:at + 4 + 12 * i])[0]:
                at + 2 + 12 * i
            for i in range(count)
        }

    def value_offset(self, data, tag):
        return self.tiff + self.u32(data, self.gps[tag] + 8)


def rationals(endian, degrees):
    whole = int(degrees)
    minutes_total = (degrees - whole) * 60
    minutes = int(minutes_total)
    hundredth_seconds = round((minutes_total - minutes) * 60 * 100)
    return struct.pack(endian + "6I", whole, 1, minutes, 1, hundredth_seconds, 100)


def patched(master, layout, rng, index, with_gps):
    data = bytearray(master)
    if with_gps and layout.gps:
        # All four hemispheres in turn.
        north = index % 4 in (0, 1)
        east = index % 4 in (0, 2)
        data[layout.gps[1] + 8] = ord("N" if north else "S")
        data[layout.gps[3] + 8] = ord("E" if east else "W")
        latitude = rng.uniform(0.0, 89.9)
        longitude = rng.uniform(0.0, 179.9)
        at = layout.value_offset(data, 2)
        data[at:at + 24] = rationals(layout.endian, latitude)
        at = layout.value_offset(data, 4)
        data[at:at + 24] = rationals(layout.endian, longitude)
    stamp = "2023:{:02d}:{:02d} {:02d}:{:02d}:{:02d}".format(
        1 + index % 12, 1 + index % 28, index % 24, index % 60, (index * 7) % 60).encode()
    at = layout.date_time_original
    data[at:at + 19] = stamp
    return bytes(data)


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def app1_end(data):
    """Offset after a JPEG's first segment, its Exif APP1."""
    return 4 + struct.unpack(">H", data[4:6])[0]


def xmp_segment(size, seed):
    """An APP1 segment with an XMP packet of about `size` bytes: editing history and develop
    settings as Lightroom writes them (XMP part 3, 1.1.3)."""
    rng = random.Random(seed)
    lines = ['<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>',
             '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
             'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">',
             '<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
             'xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" '
             'xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#" '
             'xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" '
             'xmp:CreatorTool="Adobe Photoshop Lightroom Classic 12.4" '
             'xmp:ModifyDate="2023-07-06T21:14:03+02:00" crs:Version="15.4" '
             'crs:WhiteBalance="As Shot" crs:Exposure2012="+0.35" crs:Contrast2012="+12">',
             '<xmpMM:History><rdf:Seq>']
    index = 0
    while sum(len(line) + 1 for line in lines) < size - 200:
        lines.append(f'<rdf:li stEvt:action="saved" stEvt:instanceID="xmp.iid:{rng.getrandbits(128):032x}" '
                     f'stEvt:when="2023-07-06T21:{index % 60:02d}:03+02:00" '
                     'stEvt:softwareAgent="Adobe Photoshop Lightroom Classic 12.4 (Windows)" '
                     'stEvt:changed="/metadata"/>')
        index += 1
    lines += ['</rdf:Seq></xmpMM:History></rdf:Description></rdf:RDF></x:xmpmeta>',
              " " * 2000, '<?xpacket end="w"?>']
    return segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + "\n".join(lines).encode())


def icc_segment(size):
    """An APP2 segment with an ICC profile of `size` bytes (ICC.1, B.4): header and an empty
    tag table; the bytes of a real display profile do not matter to a reader of Exif."""
    profile = bytearray(size)
    struct.pack_into(">I", profile, 0, size)
    struct.pack_into(">I", profile, 8, 0x04300000)
    profile[12:24] = b"mntrRGB XYZ "
    profile[36:40] = b"acsp"
    return segment(0xE2, b"ICC_PROFILE\0\1\1" + bytes(profile))


def canon_maker_note(endian, at):
    """A Canon maker note of about 30 KB placed at TIFF offset `at`: one directory whose values
    follow it, with offsets from the TIFF header as Canon writes them."""
    entries = [  # tag, type (3 SHORT, 4 LONG, 2 ASCII, 7 UNDEFINED), count
        (0x0001, 3, 49), (0x0002, 3, 4), (0x0003, 3, 4), (0x0004, 3, 34), (0x0006, 2, 32),
        (0x0007, 2, 32), (0x0009, 2, 32), (0x000C, 4, 1), (0x000D, 7, 1536), (0x0010, 4, 1),
        (0x0013, 3, 4), (0x0019, 3, 1), (0x0026, 3, 48), (0x0035, 4, 4), (0x0093, 3, 30),
        (0x0095, 2, 74), (0x0096, 2, 16), (0x0097, 7, 1024), (0x0098, 3, 4), (0x0099, 4, 240),
        (0x009A, 4, 5), (0x00A0, 3, 14), (0x00AA, 3, 6), (0x00B4, 3, 1), (0x00D0, 4, 1),
        (0x00E0, 3, 17), (0x4001, 3, 1820), (0x4008, 3, 3), (0x4009, 3, 3), (0x4010, 2, 64),
        (0x4011, 7, 252), (0x4012, 2, 32), (0x4013, 4, 5), (0x4015, 7, 116), (0x4016, 4, 7),
        (0x4018, 4, 7), (0x4019, 7, 30), (0x4020, 4, 7), (0x4021, 4, 4), (0x4024, 7, 264),
        (0x4025, 4, 8), (0x4028, 4, 20), (0x4100, 7, 6000), (0x4101, 7, 8000),
    ]
    size = {2: 1, 3: 2, 4: 4, 7: 1}
    rng = random.Random(at)
    table = struct.pack(endian + "H", len(entries))
    values = b""
    data_at = at + 2 + 12 * len(entries) + 4
    for tag, kind, count in entries:
        length = size[kind] * count
        if kind == 2:
            value = b"Canon EOS 80D".ljust(length, b"\0")
        elif kind == 3:
            value = b"".join(struct.pack(endian + "H", rng.randrange(0, 2000)) for _ in range(count))
        elif kind == 4:
            value = b"".join(struct.pack(endian + "I", rng.randrange(0, 1 << 20)) for _ in range(count))
        else:
            value = bytes(rng.getrandbits(8) for _ in range(length))
        if length <= 4:
            table += struct.pack(endian + "HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            table += struct.pack(endian + "HHII", tag, kind, count, data_at + len(values))
            values += value + b"\0" * (length & 1)
    return table + struct.pack(endian + "I", 0) + values


def with_maker_note(master):
    """The master with a Canon maker note in its Exif IFD: the Exif IFD is written anew at the end
    of the TIFF block with one more entry, the maker note after it, and IFD0 points there."""
    layout = ExifLayout(master)
    endian, tiff = layout.endian, layout.tiff
    end = app1_end(master)
    block = bytearray(master[tiff:end])
    ifd0 = layout.entries(master, layout.u32(master, tiff + 4))
    old_exif = layout.u32(master, ifd0[0x8769] + 8)
    count = struct.unpack(endian + "H", block[old_exif:old_exif + 2])[0]
    entries = [bytes(block[old_exif + 2 + 12 * i:old_exif + 14 + 12 * i]) for i in range(count)]
    next_link = block[old_exif + 2 + 12 * count:old_exif + 6 + 12 * count]
    new_exif = len(block) + (len(block) & 1)
    note_at = new_exif + 2 + 12 * (count + 1) + 4
    note = canon_maker_note(endian, note_at)
    entries.append(struct.pack(endian + "HHII", 0x927C, 7, len(note), note_at))
    entries.sort(key=lambda entry: struct.unpack(endian + "H", entry[:2])[0])
    struct.pack_into(endian + "I", block, ifd0[0x8769] + 8 - tiff, new_exif)
    block += b"\0" * (len(block) & 1)
    block += struct.pack(endian + "H", len(entries)) + b"".join(entries) + next_link + note
    app1 = segment(0xE1, master[4 + 2:tiff] + bytes(block))
    return master[:2] + app1 + master[end:]


def with_second_image(master, second):
    """A phone-style photo: the master, an MPF segment after its Exif segment whose index
    (CIPA DC-007, 5.2) names the master and `second`, and `second` after the master's end."""
    end = app1_end(master)
    def mpf(first_size):
        # Offsets count from the MPF segment's TIFF header; the first image's offset is 0.
        index = struct.pack(">HHI4s", 0xB000, 7, 4, b"0100")
        index += struct.pack(">HHII", 0xB001, 4, 1, 2)
        index += struct.pack(">HHII", 0xB002, 7, 32, 8 + 2 + 3 * 12 + 4)
        entries = struct.pack(">IIIHH", 0x20030000, first_size, 0, 0, 0)
        entries += struct.pack(">IIIHH", 0x00010002, len(second),
                               max(first_size - mpf_header_at, 0), 0, 0)
        return segment(0xE2, b"MPF\0" + b"MM\0*" + struct.pack(">I", 8) +
                       struct.pack(">H", 3) + index + struct.pack(">I", 0) + entries)
    mpf_header_at = end + 4 + 4
    size = len(master) + len(mpf(0))
    return master[:end] + mpf(size) + master[end:] + second


def heic_master(folder, name, source, with_gps):
    """A HEIC made by heif-enc from the source JPEG's pixels (no metadata), to which ExifTool then
    adds the camera tags (and GPS): its Exif item is added after encoding, as a geotagger does."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    png = path + ".png"
    heic = path + ".heic"
    run(CONVERT, source, "-strip", png)
    run("heif-enc", "-q", "60", "-o", heic, png)
    os.remove(png)
    tags = CAMERA_TAGS[1:] + (GPS_TAGS if with_gps else [])
    run("exiftool", "-q", "-overwrite_original", *tags, heic)
    os.rename(heic, path)
    return path


def heic_tiff_offset(data):
    """Where the TIFF header of a HEIC's Exif item lies (after "Exif\0\0")."""
    at = data.find(b"Exif\0\0MM\0*")
    if at < 0:
        at = data.find(b"Exif\0\0II*\0")
    if at < 0:
        raise ValueError("no Exif item")
    return at + 6


def not_an_image(index):
    kinds = [
        b"",  # empty
        b"This is not a photo, only its name says so.\n" * 40,
        bytes(random.Random(index).getrandbits(8) for _ in range(50_000)),
        b"\xff\xd8\xff\xe0\x00\x10JFIF\x00",  # a JPEG cut short after its first bytes
    ]
    return kinds[index % len(kinds)]


def photo_name(index):
    # Mostly as cameras name them, some in lower case and some with the long ending.
    if index % 25 == 3:
        return f"img_{index:05d}.jpeg"
    if index % 10 == 7:
        return f"img_{index:05d}.jpg"
    return f"IMG_{index:05d}.JPG"


class Kind:
    """The masters of one kind of photo and how a copy is finished."""

    def __init__(self, name, masters, no_gps_masters, finish=None):
        self.name = name
        self.finish = finish or (lambda content, index: content)
        tiff = heic_tiff_offset if name == "heic" else (lambda data: None)
        self.layouts = [(m, ExifLayout(m, tiff(m))) for m in masters]
        self.no_gps_layouts = [(m, ExifLayout(m, tiff(m))) for m in no_gps_masters]

    def photo(self, rng, index):
        if index % 11 == 5:
            master, layout = self.no_gps_layouts[index % len(self.no_gps_layouts)]
            return self.finish(patched(master, layout, rng, index, False), index)
        master, layout = self.layouts[index % len(self.layouts)]
        return self.finish(patched(master, layout, rng, index, True), index)


def mixed_kind(index):
    """The kind of photo `index` of a mix: of every 20, 12 xmp, 3 makernote, 3 phone, 2 heic."""
    slot = index % 20
    return "xmp" if slot < 12 else "makernote" if slot < 15 else "phone" if slot < 18 else "heic"


def write_photos(folder_of, count, kind_of, kinds, seed):
    """Writes `count` photos; folder_of(i) gives photo i's folder, kind_of(i) its kind. 9% lack
    GPS, 1% are no image."""
    rng = random.Random(seed)
    made_folders = set()
    for i in range(count):
        folder = folder_of(i)
        if folder not in made_folders:
            os.makedirs(folder, exist_ok=True)
            made_folders.add(folder)
        if i % 100 == 50:
            content = not_an_image(i // 100)
        else:
            content = kinds[kind_of(i)].photo(rng, i)
        with open(os.path.join(folder, photo_name(i)), "wb") as out:
            out.write(content)
        if i % 40 == 0:
            # Side files that the listing must pass over.
            with open(os.path.join(folder, f"notes_{i:05d}.txt"), "w") as out:
                out.write("not a photo\n")


def tree_folder(root, i):
    leaf = i // 20
    return os.path.join(root, str(2015 + leaf // 24), f"{1 + (leaf // 2) % 12:02d}",
                        f"{1 + leaf % 28:02d}-event")


def build(root, photos, kind_photos):
    stamp_path = os.path.join(root, "corpus.stamp")
    stamp = f"{CORPUS_VERSION} {photos} {kind_photos}\n"
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return
    for part in ("flat", "tree", "kinds", "many"):
        shutil.rmtree(os.path.join(root, part), ignore_errors=True)
    masters_dir = os.path.join(root, "masters")
    os.makedirs(masters_dir, exist_ok=True)
    print("Making the master photos (ImageMagick, ExifTool, heif-enc) ...", flush=True)
    big = [
        make_master(masters_dir, "master-a.jpg", 3264, 2448, 11, 0.30, True),
        make_master(masters_dir, "master-b.jpg", 3264, 2448, 12, 0.40, True),
        make_master(masters_dir, "master-c.jpg", 3456, 2304, 13, 0.46, True),
    ]
    big_no_gps = [make_master(masters_dir, "master-nogps.jpg", 3264, 2448, 14, 0.35, False)]
    tiny = [make_master(masters_dir, "tiny.jpg", 64, 48, 15, 0.5, True)]
    tiny_no_gps = [make_master(masters_dir, "tiny-nogps.jpg", 64, 48, 16, 0.5, False)]
    preview = os.path.join(masters_dir, "preview.jpg")
    if not os.path.exists(preview):
        run(CONVERT, big[0], "-resize", "1920x1440", "-strip", "-quality", "85", preview)
    heic = [heic_master(masters_dir, "master-a.heic", big[0], True)]
    heic_no_gps = [heic_master(masters_dir, "master-nogps.heic", big[0], False)]
    for path in big + big_no_gps + tiny + tiny_no_gps + [preview] + heic + heic_no_gps:
        print(f"  {os.path.basename(path)}: {os.path.getsize(path):,} bytes")

    def load(paths):
        return [open(p, "rb").read() for p in paths]

    second = open(preview, "rb").read()

    def add_xmp(size_of):
        def finish(content, index):
            end = app1_end(content)
            return content[:end] + xmp_segment(size_of(index), index) + content[end:]
        return finish

    masters, no_gps = load(big), load(big_no_gps)
    kinds = {
        "xmp": Kind("xmp", masters, no_gps, add_xmp(lambda i: 3000 + (i * 7919) % 27000)),
        "makernote": Kind("makernote", [with_maker_note(m) for m in masters],
                          [with_maker_note(m) for m in no_gps],
                          lambda c, i: add_xmp(lambda _: 8000)(
                              c[:app1_end(c)] + icc_segment(3144) + c[app1_end(c):], i)),
        "phone": Kind("phone", [with_second_image(m, second) for m in masters],
                      [with_second_image(m, second) for m in no_gps],
                      add_xmp(lambda _: 3000)),
        "heic": Kind("heic", load(heic), load(heic_no_gps)),
    }
    print(f"Writing {photos} photos into flat/ and {photos} into tree/ ...", flush=True)
    flat = os.path.join(root, "flat")
    write_photos(lambda i: flat, photos, mixed_kind, kinds, 1)
    tree = os.path.join(root, "tree")
    write_photos(lambda i: tree_folder(tree, i), photos, mixed_kind, kinds, 2)
    print(f"Writing {kind_photos} photos of each kind into kinds/ ...", flush=True)
    for index, name in enumerate(KINDS):
        folder = os.path.join(root, "kinds", name)
        write_photos(lambda i: folder, kind_photos, lambda i: name, kinds, 10 + index)
    print(f"Writing {MANY_FOLDERS * MANY_PER_FOLDER} tiny photos into many/ ...", flush=True)
    many = os.path.join(root, "many")
    tiny_kind = {"xmp": Kind("xmp", load(tiny), load(tiny_no_gps))}
    write_photos(lambda i: os.path.join(many, f"{i // MANY_PER_FOLDER:03d}"),
                 MANY_FOLDERS * MANY_PER_FOLDER, lambda i: "xmp", tiny_kind, 3)
    with open(stamp_path, "w") as out:
        out.write(stamp)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_corpus.py ROOT PHOTOS KIND_PHOTOS")
    build(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))

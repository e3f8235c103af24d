#!/usr/bin/env python3
"""Builds the benchmark's photo corpus (once; later calls find it ready).

Making a realistic 2-3 MB camera JPEG takes ImageMagick and ExifTool many seconds, so only a few
masters are made that way. Every photo of the corpus is a copy of a master whose GPS position,
hemisphere references and capture time are patched in place in the Exif block: the copies differ
where a reader looks and have exactly the master's layout.

Layout under ROOT:
  masters/     the masters (camera-like IFD0 and Exif IFD, GPS IFD, IFD1 with a thumbnail)
  flat/        PHOTOS photos in one folder
  tree/        PHOTOS other photos in a nested tree (year/month/day-event, 20 a folder)
  many/        100,000 tiny photos in 100 folders, for the memory figure
"""

import os
import random
import shutil
import struct
import subprocess
import sys

CORPUS_VERSION = "3"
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

    def __init__(self, data):
        start = 2
        self.tiff = None
        while start + 4 <= len(data) and data[start] == 0xFF:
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


def write_photos(folder_of, count, masters, no_gps_masters, seed):
    """Writes `count` photos; folder_of(i) gives photo i's folder. 9% lack GPS, 1% are no image."""
    rng = random.Random(seed)
    layouts = [(m, ExifLayout(m)) for m in masters]
    no_gps_layouts = [(m, ExifLayout(m)) for m in no_gps_masters]
    made_folders = set()
    for i in range(count):
        folder = folder_of(i)
        if folder not in made_folders:
            os.makedirs(folder, exist_ok=True)
            made_folders.add(folder)
        if i % 100 == 50:
            content = not_an_image(i // 100)
        elif i % 11 == 5:
            master, layout = no_gps_layouts[i % len(no_gps_layouts)]
            content = patched(master, layout, rng, i, False)
        else:
            master, layout = layouts[i % len(layouts)]
            content = patched(master, layout, rng, i, True)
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


def build(root, photos):
    stamp_path = os.path.join(root, "corpus.stamp")
    stamp = f"{CORPUS_VERSION} {photos}\n"
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return
    for part in ("flat", "tree", "many"):
        shutil.rmtree(os.path.join(root, part), ignore_errors=True)
    masters_dir = os.path.join(root, "masters")
    os.makedirs(masters_dir, exist_ok=True)
    print("Making the master photos (ImageMagick, ExifTool) ...", flush=True)
    big = [
        make_master(masters_dir, "master-a.jpg", 3264, 2448, 11, 0.30, True),
        make_master(masters_dir, "master-b.jpg", 3264, 2448, 12, 0.40, True),
        make_master(masters_dir, "master-c.jpg", 3456, 2304, 13, 0.46, True),
    ]
    big_no_gps = [make_master(masters_dir, "master-nogps.jpg", 3264, 2448, 14, 0.35, False)]
    tiny = [make_master(masters_dir, "tiny.jpg", 64, 48, 15, 0.5, True)]
    tiny_no_gps = [make_master(masters_dir, "tiny-nogps.jpg", 64, 48, 16, 0.5, False)]
    for path in big + big_no_gps + tiny + tiny_no_gps:
        print(f"  {os.path.basename(path)}: {os.path.getsize(path):,} bytes")

    def load(paths):
        return [open(p, "rb").read() for p in paths]

    print(f"Writing {photos} photos into flat/ and {photos} into tree/ ...", flush=True)
    flat = os.path.join(root, "flat")
    write_photos(lambda i: flat, photos, load(big), load(big_no_gps), 1)
    tree = os.path.join(root, "tree")
    write_photos(lambda i: tree_folder(tree, i), photos, load(big), load(big_no_gps), 2)
    print(f"Writing {MANY_FOLDERS * MANY_PER_FOLDER} tiny photos into many/ ...", flush=True)
    many = os.path.join(root, "many")
    write_photos(lambda i: os.path.join(many, f"{i // MANY_PER_FOLDER:03d}"),
                 MANY_FOLDERS * MANY_PER_FOLDER, load(tiny), load(tiny_no_gps), 3)
    with open(stamp_path, "w") as out:
        out.write(stamp)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_corpus.py ROOT PHOTOS")
    build(sys.argv[1], int(sys.argv[2]))

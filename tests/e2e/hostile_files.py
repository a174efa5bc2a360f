"""Hostile files for the end-to-end test and the memory figure: each small on disk or cheap to
read, each once made the program allocate hundreds of MB. Generated here, never downloaded."""
import os
import shutil
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus")
MB = 1 << 20


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), check=True,
                   timeout=120)


def plain_mp3(folder, seconds=60, name="plain.mp3"):
    path = os.path.join(folder, name)
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=%d" % seconds, "-ac", "2", "-b:a", "128k",
           "-metadata", "title=Plain", path)
    return path


def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])


def big_tag_mp3(folder, tag_bytes=100 * MB):
    """A short MP3 led by an ID3v2.3 tag of `tag_bytes` (one TXXX frame)."""
    bare = os.path.join(folder, "bare.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=5", "-ac", "2", "-write_id3v2", "0",
           "-write_xing", "0", bare)
    value = b"big\0" + b"x" * (tag_bytes - 64)
    frame = b"TXXX" + struct.pack(">I", len(value) + 1) + b"\0\0" + b"\0" + value
    path = os.path.join(folder, "Big - Tag.mp3")
    with open(path, "wb") as out, open(bare, "rb") as audio:
        out.write(b"ID3\x03\x00\x00" + syncsafe(len(frame)) + frame)
        shutil.copyfileobj(audio, out)
    return path


def big_cover_mp3(folder, side=16000):
    """A short MP3 whose cover is a real PNG of side x side pixels (under 1 MB compressed)."""
    cover = os.path.join(folder, "cover.png")
    tone = os.path.join(folder, "tone.mp3")
    ffmpeg("-f", "lavfi", "-i", "color=black:s=%dx%d" % (side, side), "-frames:v", "1", cover)
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=5", "-ac", "2", tone)
    path = os.path.join(folder, "Big - Cover.mp3")
    ffmpeg("-i", tone, "-i", cover, "-map", "0", "-map", "1", "-c", "copy",
           "-disposition:v", "attached_pic", path)
    return path


def corpus_wav(folder):
    """The fuzzer's 99-byte WAV whose LIST chunk asked the demuxer for 180 MB."""
    path = os.path.join(folder, "hostile.wav")
    shutil.copyfile(os.path.join(CORPUS, "fuzz_decoder", "list_info_alloc.wav"), path)
    return path


def corpus_bmp_mp3(folder):
    """An MP3 whose cover is the fuzzer's 26-byte BMP with a pixel offset of 0xFFFFFFFF."""
    bmp = os.path.join(CORPUS, "fuzz_art_image", "core_header_offset.bmp")
    tone = os.path.join(folder, "bmp-tone.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=5", "-ac", "2", "-write_id3v2", "0", tone)
    with open(bmp, "rb") as f:
        picture = f.read()
    body = b"\0image/bmp\0\x03\0" + picture
    frame = b"APIC" + struct.pack(">I", len(body)) + b"\0\0" + body
    path = os.path.join(folder, "Bmp - Cover.mp3")
    with open(path, "wb") as out, open(tone, "rb") as audio:
        out.write(b"ID3\x03\x00\x00" + syncsafe(len(frame)) + frame)
        shutil.copyfileobj(audio, out)
    return path


def all_hostile(folder):
    return [corpus_wav(folder), corpus_bmp_mp3(folder), big_tag_mp3(folder),
            big_cover_mp3(folder)]


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Resets the process's peak resident size to its present one; False when not allowed."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False

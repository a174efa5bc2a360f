"""What a window shows over time, read from the X screen with ffmpeg's x11grab: whether a
picture stands still, and how soon it moves after a key. For the CPU bench's visualizer rounds."""
import subprocess
import time

REST_AT = (0.0, 0.37, 1.1)


def record(display, place, seconds, fps=30, first=None):
    """[(moment read, rgb bytes)] of the window's part of the screen for `seconds`. x11grab paces
    itself to `fps`; a frame is far bigger than a pipe holds, so it is read as it is written and
    its moment is when it was taken. `first` runs once the first frame is in."""
    _, x, y, w, h = place
    size = w * h * 3
    proc = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(fps),
         "-video_size", "%dx%d" % (w, h), "-i", "%s+%d,%d" % (display.name, x, y),
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        env=display.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    frames = []
    try:
        while not frames or frames[-1][0] - frames[0][0] < seconds:
            data = proc.stdout.read(size)
            if len(data) < size:
                raise RuntimeError("x11grab stopped after %d frames" % len(frames))
            frames.append((time.monotonic(), data))
            if first and len(frames) == 1:
                first()
    finally:
        proc.kill()
        proc.wait()
    return frames


def at(frames, offsets):
    """The frames nearest to each offset in seconds from the first."""
    start = frames[0][0]
    return [min(frames, key=lambda f: abs(f[0] - start - o))[1] for o in offsets]


def still(display, place):
    """True when the captures at REST_AT seconds are all equal."""
    shots = at(record(display, place, REST_AT[-1] + 0.05), REST_AT)
    return all(s == shots[0] for s in shots)


def moves_after(display, place, press, within=2.0):
    """Seconds from `press()` to the first capture that differs from the one taken before it,
    or None when nothing moved within `within` seconds."""
    pressed = []

    def go():
        pressed.append(time.monotonic())
        press()
    frames = record(display, place, within, first=go)
    before = frames[0][1]
    for moment, data in frames[1:]:
        if data != before:
            return max(0.0, moment - pressed[0])
    return None

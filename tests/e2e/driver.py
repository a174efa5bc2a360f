"""Xvfb, WebKitWebDriver and a small WebDriver client for the end-to-end tests.

Standard library only. Every wait has a deadline; `Session.close_all` and `Stack.close` clean up
whatever was started, also after a failure.
"""
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError("timed out waiting for " + what)


def stop_process(proc, grace=5):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(grace)


class Stack:
    """Xvfb on a free display, a temporary data folder and WebKitWebDriver on a free port."""

    def __init__(self, program, env=None):
        self.program = program
        self.extra_env = dict(env or {})
        self.xvfb = None
        self.driver = None
        self.tmp = tempfile.TemporaryDirectory(prefix="vd-e2e-")
        self.data_home = os.path.join(self.tmp.name, "data")
        self.status_file = os.path.join(self.tmp.name, "status")
        os.makedirs(self.data_home)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        display = b""
        deadline = time.monotonic() + 20
        os.set_blocking(read_fd, False)
        while not display.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                os.close(read_fd)
                raise RuntimeError("Xvfb did not start")
            try:
                chunk = os.read(read_fd, 64)
                if chunk:
                    display += chunk
                    continue
            except BlockingIOError:
                pass
            time.sleep(0.02)
        os.close(read_fd)
        self.display = ":" + display.decode().strip()

        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": os.path.join(self.tmp.name, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp.name, "config"),
            "SDL_AUDIODRIVER": "dummy",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "VD_E2E_PROGRAM": self.program,
            "VD_E2E_STATUS": self.status_file,
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("VARNO_TEST_VOLUME", None)
        env.update(self.extra_env)
        self.env = env
        self.port = free_port()
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port, "--host=127.0.0.1"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(self._driver_ready, 20, "WebKitWebDriver")

    def _driver_ready(self):
        try:
            request("GET", self.url("/status"), timeout=1)
            return True
        except (OSError, urllib.error.URLError):
            return False

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def reset_status(self):
        for name in (self.status_file, self.status_file + ".start", self.status_file + ".pid"):
            if os.path.exists(name):
                os.remove(name)

    def start_time(self):
        with open(self.status_file + ".start") as f:
            return float(f.read())

    def program_pid(self):
        """The process id of the program itself (not of the launcher around it)."""
        def read():
            try:
                with open(self.status_file + ".pid") as f:
                    return int(f.read())
            except (FileNotFoundError, ValueError):
                return None
        return wait_for(read, 20, "the program's process id")

    def exit_status(self, timeout):
        def read():
            try:
                with open(self.status_file) as f:
                    return f.read().strip() or None
            except FileNotFoundError:
                return None
        return int(wait_for(read, timeout, "the program to exit"))

    def close(self):
        stop_process(self.driver)
        stop_process(self.xvfb)
        self.tmp.cleanup()


def x_window(stack, title):
    """(width, height) of the X window with this title; None without xwininfo."""
    import re
    import shutil
    if not shutil.which("xwininfo"):
        return None
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", stack.display],
                          capture_output=True, text=True, timeout=10).stdout
    for line in tree.splitlines():
        m = re.search(r'"%s":.*?\s(\d+)x(\d+)\+' % re.escape(title), line)
        if m:
            return int(m.group(1)), int(m.group(2))
    raise AssertionError("no X window titled %r" % title)


def request(method, url, body=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        text = e.read().decode(errors="replace")
        raise RuntimeError("WebDriver %s %s: %d %s" % (method, url, e.code, text)) from None


class Session:
    def __init__(self, stack, args=("--automation",)):
        self.stack = stack
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.join(HERE, "launch.py"),
                                         "args": list(args)}}}}
        answer = request("POST", stack.url("/session"), caps, timeout=60)
        self.id = answer["value"]["sessionId"]

    def call(self, method, path, body=None, timeout=30):
        return request(method, self.stack.url("/session/%s%s" % (self.id, path)), body,
                       timeout)["value"]

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls window.__dorv.invoke; answers {"ok": value} or {"error": text}."""
        source = ("const done = arguments[arguments.length - 1];"
                  "window.__dorv.invoke(arguments[0], arguments[1]).then("
                  "(v) => done({ok: v === undefined ? null : v}),"
                  "(e) => done({error: String(e)}));")
        return self.call("POST", "/execute/async", {"script": source, "args": [name, args or {}]})

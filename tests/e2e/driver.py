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

    def __init__(self, program, env=None, window_manager=False, screen="1280x1024"):
        self.program = program
        self.screen = screen
        self.window_manager = window_manager
        self.wm = None
        self.extra_env = dict(env or {})
        self.xvfb = None
        self.driver = None
        self.tmp = tempfile.TemporaryDirectory(prefix="vd-e2e-")
        self.data_home = os.path.join(self.tmp.name, "data")
        self.status_file = os.path.join(self.tmp.name, "status")
        os.makedirs(self.data_home)
        self._seed_data_folder()

    def _seed_data_folder(self):
        """No test reaches outside this machine: the update check and the visualizer catalogue
        count as just done, and the station directory's server list names a closed local port.
        A test that needs them writes its own files over these."""
        folder = os.path.join(self.data_home, "dOrv")
        os.makedirs(folder, exist_ok=True)
        now = int(time.time())
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump({"updateChecked": now, "visualizersChecked": now}, f)
        with open(os.path.join(folder, "durav-servers.json"), "w") as f:
            json.dump(["https://127.0.0.1:9"], f)

    def update_settings(self, **values):
        """Sets top-level keys of the settings file the program starts with."""
        path = os.path.join(self.data_home, "dOrv", "settings.json")
        with open(path) as f:
            settings = json.load(f)
        settings.update(values)
        with open(path, "w") as f:
            json.dump(settings, f)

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
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", self.screen + "x24",
             "-nolisten", "tcp"],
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
            "VD_E2E_PROGRAM": self.program,
            "VD_E2E_STATUS": self.status_file,
        })
        env.pop("WAYLAND_DISPLAY", None)
        # The pages paint as a listener's do: WebKit's own choice of compositing.
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        env.pop("VARNO_TEST_VOLUME", None)
        env.update(self.extra_env)
        self.env = env
        if self.window_manager:
            self._start_wm(env)
        self.port = free_port()
        # The driver's output holds the program's: shown when a session cannot start.
        self.log = os.path.join(self.tmp.name, "driver.log")
        with open(self.log, "wb") as log:
            self.driver = subprocess.Popen(
                ["WebKitWebDriver", "--port=%d" % self.port, "--host=127.0.0.1"], env=env,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(self._driver_ready, 20, "WebKitWebDriver")

    def _start_wm(self, env):
        # openbox can lose its race for the display's selection to a slow start of the X server;
        # one that has exited is started again rather than waited for.
        log = os.path.join(self.tmp.name, "openbox.log")
        deadline = time.monotonic() + 60
        while True:
            with open(log, "ab") as out:
                self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=out,
                                           stderr=subprocess.STDOUT, start_new_session=True)
            while time.monotonic() < deadline and self.wm.poll() is None:
                if self._wm_ready():
                    return
                time.sleep(0.1)
            if time.monotonic() >= deadline:
                with open(log, "rb") as f:
                    raise RuntimeError("timed out waiting for openbox: " + f.read()[-2000:].decode(errors="replace"))

    def _wm_ready(self):
        out = subprocess.run(["xprop", "-root", "-display", self.display, "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True, timeout=10).stdout
        return "window id" in out

    def _driver_ready(self):
        try:
            request("GET", self.url("/status"), timeout=1)
            return True
        except (OSError, urllib.error.URLError):
            return False

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log_tail(self, size=4000):
        try:
            with open(self.log, "rb") as f:
                f.seek(max(0, os.path.getsize(self.log) - size))
                return f.read().decode(errors="replace")
        except (OSError, AttributeError):
            return ""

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
        stop_process(self.wm)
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


def wait_first_layout(stack, timeout=60):
    """Waits until the first start's default layout has been applied. Applying it closes the
    windows it does not list, the equalizer among them, so a test that opens one first waits
    for this. The playlist window is in every default layout and opens after that close."""
    def up():
        out = subprocess.run(["xwininfo", "-display", stack.display, "-name",
                              "Varno Durav Playlist"], capture_output=True, text=True,
                             timeout=10).stdout
        return "IsViewable" in out
    wait_for(up, timeout, "the default layout")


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
        try:
            answer = request("POST", stack.url("/session"), caps, timeout=60)
        except (OSError, RuntimeError) as e:
            raise RuntimeError("no WebDriver session (%s); the driver and program said:\n%s"
                               % (e, stack.log_tail())) from None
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


def page_script(session, source, *args):
    """Runs a script; a page in the middle of (re)loading answers None instead of an error."""
    try:
        return session.script(source, *args)
    except RuntimeError:
        return None


def reload_page(session, before="", timeout=20):
    """Runs `before` then reloads the page, and waits until the new page is up: the old page
    is marked, so a check cannot pass on it before it unloads."""
    session.script("window.__vdOldPage = true;" + before + ";location.reload()")
    wait_for(lambda: page_script(
        session, "return !window.__vdOldPage && document.readyState === 'complete' && "
        "!!document.getElementById('app') && document.getElementById('app').childElementCount > 0"),
        timeout, "the page reloaded")


LOOK_CLASSES = {"original": "original", "classic": "museum"}


def in_look(session, look, css=None):
    """True once the current window's page has loaded in `look` ("original" or "classic") with
    its bridge, and shows an element matching `css` when given. A look change reloads the page,
    and a page in the middle of reloading answers no script or has no bridge yet: not yet."""
    return bool(page_script(
        session, "return document.readyState === 'complete' && !!window.__dorv &&"
        " typeof window.__dorv.invoke === 'function' &&"
        " document.body.classList.contains(arguments[0]) &&"
        " (!arguments[1] || !!document.querySelector(arguments[1]))",
        LOOK_CLASSES[look], css))


def wait_look(session, look, css=None, timeout=60):
    """Waits after a look change (skin_add, skin_use, skin_original) until the page is back in
    `look` and can be called again."""
    wait_for(lambda: in_look(session, look, css), timeout, "the page in the %s look" % look)


# Element helpers: WebDriver clicks and keys on the page, and window screenshots.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def find(session, css):
    """The WebDriver element reference of the first element matching `css`."""
    found = session.call("POST", "/element", {"using": "css selector", "value": css})
    if not isinstance(found, dict) or ELEMENT_KEY not in found:
        raise AssertionError("no element %r: %r" % (css, found))
    return found[ELEMENT_KEY]


def click(session, css):
    session.call("POST", "/element/%s/click" % find(session, css), {})


def send_keys(session, css, text):
    session.call("POST", "/element/%s/value" % find(session, css), {"text": text})


def press_keys(session, keys):
    """Key presses sent to whatever has the focus, one after the other."""
    actions = []
    for key in keys:
        actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
    session.call("POST", "/actions", {"actions": [{"type": "key", "id": "kbd", "actions": actions}]})


def screenshot(session, path):
    """Saves a PNG of the current window."""
    import base64
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # WebKitGTK takes the shot at the next repaint, which a still page never has: repaint a
    # nearly transparent pixel every frame until the shot is taken.
    session.script("const dot = document.createElement('div'); dot.id = 'e2e-dot';"
                   " dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;"
                   "pointer-events:none;z-index:99999';"
                   " document.documentElement.append(dot); let n = 0; (function f() {"
                   " if (!dot.isConnected) return;"
                   " dot.style.background = (n++ % 2) ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';"
                   " requestAnimationFrame(f); })()")
    try:
        data = base64.b64decode(session.call("GET", "/screenshot"))
    finally:
        session.script("document.getElementById('e2e-dot')?.remove()")
    with open(path, "wb") as f:
        f.write(data)


def screen_shot(stack, path):
    """Saves a PNG of the whole X screen, native menus and dialogs included."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", stack.display,
                    "-frames:v", "1", path], check=True, timeout=30,
                   env=dict(os.environ, DISPLAY=stack.display))


def x_keys(stack, keys, pause=0.1):
    """Key presses sent to the X server (native menus and dialogs), one after the other."""
    env = dict(os.environ, DISPLAY=stack.display)
    for key in keys:
        subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)
        time.sleep(pause)


def x_new_menus(stack, before):
    """The program's pop-up menus mapped since `before` (a set from x_visible). A tooltip that the
    pointer over a button raises is a window of its own too, and takes no keys."""
    env = dict(os.environ, DISPLAY=stack.display)
    menus = set()
    for wid in x_visible(stack) - before:
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True, timeout=10, env=env).stdout
        if "MENU" in kind:
            menus.add(wid)
    return menus


def x_visible(stack):
    """Ids of the program's X windows that are mapped now (its windows and its pop-ups)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "varno-durav"],
                           capture_output=True, text=True, timeout=10,
                           env=dict(os.environ, DISPLAY=stack.display)).stdout
    return set(found.split())


def _xdotool(stack, args):
    subprocess.run(["xdotool"] + args, env=dict(os.environ, DISPLAY=stack.display), check=True,
                   timeout=120)


def x_press(stack, x, y):
    """The primary button pressed with the real pointer at (x, y)."""
    _xdotool(stack, ["mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "1", "sleep", "0.1"])


def x_move(stack, dx, dy, step=5, pause=0.01):
    """The real pointer moved by (dx, dy) in steps of at most `step` pixels."""
    n = max(1, -(-max(abs(dx), abs(dy)) // step))
    args, done_x, done_y = [], 0, 0
    for i in range(1, n + 1):
        nx, ny = round(dx * i / n), round(dy * i / n)
        args += ["mousemove_relative", "--", str(nx - done_x), str(ny - done_y), "sleep", str(pause)]
        done_x, done_y = nx, ny
    _xdotool(stack, args)


def x_release(stack):
    _xdotool(stack, ["sleep", "0.2", "mouseup", "1"])


def x_double_click(stack, x, y):
    """A real double-click of the primary button at (x, y)."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "--repeat",
                    "2", "--delay", "80", "1"], env=dict(os.environ, DISPLAY=stack.display),
                   check=True, timeout=30)

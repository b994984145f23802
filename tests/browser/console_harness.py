"""A sandbox started as a process and a headless Chromium that opens its
operator console, for the browser tests and the README's screenshot."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.parse
import urllib.request

USER = os.environ.get("TORVANE_BASIC_USER", "user")
PASSWORD = os.environ.get("TORVANE_BASIC_PASSWORD", "zqv")
CHROMIUM_CANDIDATES = ("/usr/bin/chromium", "/usr/lib/chromium/chromium", "chromium")
CHROMEDRIVER_CANDIDATES = ("/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver", "chromedriver")


class HarnessError(RuntimeError):
    """Something the tests need is missing; the message says what."""


def required_program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise HarnessError(f"{variable} must name the built program (got {path!r}); run the tests through ctest")
    return path


def basic_token():
    return base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()


class Sandbox:
    """torvane-sandbox serving a temporary database on a free loopback port."""

    def __init__(self, binary, send_delay=3600, question_ttl=3600):
        self.dir = tempfile.mkdtemp(prefix="torvane-console-")
        self.log_path = os.path.join(self.dir, "sandbox.log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [binary, "serve", "--port", "0", "--db", os.path.join(self.dir, "sandbox.db"),
             "--send-delay", str(send_delay), "--question-ttl", str(question_ttl)],
            stdout=subprocess.PIPE, stderr=self._log, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise HarnessError(f"the sandbox did not start: {line!r}; log: {self.log()}")
        self.port = int(line.rsplit(":", 1)[1])
        self.origin = f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        with open(self.log_path) as log:
            return log.read()

    def console_url(self):
        return self.origin + "/console/"

    def fetch(self, method, path, data=None, headers=None, credentials=True):
        """(status, body bytes, headers) of one request to the sandbox."""
        all_headers = dict(headers or {})
        if credentials:
            all_headers["Authorization"] = "Basic " + basic_token()
        body = None
        if data is not None:
            body = urllib.parse.urlencode(data).encode()
            all_headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        req = urllib.request.Request(self.origin + path, data=body, method=method, headers=all_headers)
        try:
            with urllib.request.urlopen(req, timeout=10) as answer:
                return answer.status, answer.read(), answer.headers
        except urllib.error.HTTPError as error:
            return error.code, error.read(), error.headers

    def request(self, method, path, data=None, headers=None, credentials=True):
        """(status, body text) of one request to the sandbox."""
        status, body, _ = self.fetch(method, path, data, headers, credentials)
        return status, body.decode()

    def state(self):
        status, body = self.request("GET", "/console/api/state")
        if status != 200:
            raise HarnessError(f"state answered {status}: {body}")
        state = json.loads(body)
        # The account's clock moves by itself; the rest changes only when something acts.
        state["account"].pop("clock", None)
        return state

    def act(self, action, **fields):
        """An operator action as the console's own page posts it."""
        status, body = self.request("POST", "/console/api/" + action, fields, {"Origin": self.origin})
        if status != 200:
            raise HarnessError(f"{action} answered {status}: {body}")
        return json.loads(body)


class Client:
    """The project's command-line client, torvane, calling the sandbox's services
    with the sample line and access key, as the window would."""

    LINE = "5511940001234"
    ACCESS_KEY = "Kq7mTz2pLw9xRb4nHc6D"

    def __init__(self, binary, port):
        self.binary = binary
        self.env = dict(os.environ, TORVANE_PORT=str(port), TORVANE_LINE=self.LINE,
                        TORVANE_ACCESS_KEY=self.ACCESS_KEY, TORVANE_HOST="127.0.0.1", LC_ALL="C.UTF-8")

    def run(self, *args):
        """(exit status, output) of one call."""
        done = subprocess.run([self.binary, *args], capture_output=True, text=True, timeout=60, env=self.env)
        return done.returncode, done.stdout + done.stderr

    def __call__(self, *args):
        """The output of a call that must succeed."""
        status, output = self.run(*args)
        if status != 0:
            raise HarnessError(f"torvane {' '.join(args)} exited {status}: {output.strip()}")
        return output

    def reading(self, *args):
        """The window's "Tratamento Simples" of one call, as lines."""
        return self(*args, "--reading").splitlines()

    def send(self, destiny, text):
        return self.reading("message-send", "--destiny", destiny, "--text", text)[0]

    def question(self, destiny, text, options):
        return self.reading("question-send", "--destiny", destiny, "--text", text, "--question", options)[0]

    def file(self, destiny, path, file_type, text=""):
        return self.reading("file-send", "--destiny", destiny, "--file", path, "--type", file_type,
                            "--title", os.path.basename(path), "--text", text)[0]


def _find(candidates, what):
    for candidate in candidates:
        path = shutil.which(candidate)
        if path:
            return path
    raise HarnessError(f"{what} is not installed (looked for {', '.join(candidates)}); "
                       "install Debian's chromium and chromium-driver (scripts/setup does)")


def start_browser(width=1280, height=900):
    """Headless Chromium that sends the sandbox's Basic credentials with every request.

    Chromium no longer takes credentials in the address, and a headless browser
    cannot answer the credentials prompt, so the Authorization header is added
    to every request through the DevTools protocol."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        raise HarnessError(f"Selenium for Python is missing ({error}); install python3-selenium") from error
    chromium = _find(CHROMIUM_CANDIDATES, "Chromium")
    chromedriver = _find(CHROMEDRIVER_CANDIDATES, "ChromeDriver")
    profile = tempfile.mkdtemp(prefix="torvane-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", f"--window-size={width},{height}",
                 # A name that resolves to the sandbox, as a rebinding attacker's would.
                 "--host-resolver-rules=MAP rebound.example 127.0.0.1"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(chromedriver), options=options)
    driver.profile_dir = profile
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + basic_token()}})
    return driver


def stop_browser(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.profile_dir, ignore_errors=True)

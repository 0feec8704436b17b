"""What the console's tests share: a simulator and a console of their own, on ephemeral
ports and in a temporary folder, requests made outside any page, and the step runner."""

import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Rig:
    """A simulator and a console in a folder of their own."""

    def __init__(self, build, output):
        self.build = build
        self.output = output
        self.folder = tempfile.mkdtemp(prefix="morvex-console-")
        self.finger_file = os.path.join(self.folder, "finger")
        self.firmware_file = os.path.join(self.folder, "firmware.bin")
        self.sim_log = os.path.join(self.folder, "sim.log")
        self.link = os.path.join(self.folder, "module")
        self.set_finger(0)
        self.sim = None
        self.console = None
        self.driver = None

    def set_finger(self, finger):
        with open(self.finger_file + ".new", "w") as file:
            file.write("%d\n" % finger)
        os.replace(self.finger_file + ".new", self.finger_file)

    def start_sim(self):
        # The finger comes a moment after the sensor was seen empty, so each step of the
        # guided enrolment stays on the page long enough to be seen.
        self.sim = subprocess.Popen(
            [os.path.join(self.build, "morvex-sim"), "--link", self.link, "--finger-file",
             self.finger_file, "--firmware-file", self.firmware_file, "--finger-delay", "700",
             "--log", self.sim_log, "--state", os.path.join(self.folder, "module.state")],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.folder, "sim.err"), "a"),
            text=True)
        self.sim.stdout.readline()

    def stop_sim(self):
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(10)

    def start_console(self, *arguments):
        self.start_console_on(0, *arguments)

    def start_console_on(self, port, *arguments):
        self.console = subprocess.Popen(
            [os.path.join(self.build, "morvex-console"), "--port", str(port)] + list(arguments),
            env=dict(os.environ, MORVEX_COM1=self.link), stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.folder, "console.err"), "a"), text=True)
        line = self.console.stdout.readline()
        if "token=" not in line:
            raise RuntimeError("morvex-console printed no address: %r" % line)
        self.url = line.split("open ", 1)[1].strip()
        parts = urllib.parse.urlsplit(self.url)
        self.host = parts.netloc
        self.port = int(self.host.rsplit(":", 1)[1])
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def stop_console(self):
        self.console.send_signal(signal.SIGTERM)
        return self.console.wait(20)

    def stop(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        for process in (self.console, self.sim):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()

    def request(self, path, method="GET", body=None, token=True, host=None, origin=None,
                content_type="application/json"):
        """A request of our own, outside the page: (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        headers = {"Host": host or self.host}
        if origin is not None:
            headers["Origin"] = origin
        if body is not None and content_type:
            headers["Content-Type"] = content_type
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        connection.close()
        return answer.status, dict(answer.getheaders()), data

    def module_commands(self):
        """The command codes the module has received, in order."""
        codes = []
        if not os.path.exists(self.sim_log):
            return codes
        with open(self.sim_log) as file:
            for line in file:
                fields = line.split()
                # "<time> host frame EF 01 A A A A 01 L L CODE ..."
                if len(fields) > 12 and fields[1] == "host" and fields[9] == "01":
                    codes.append(int(fields[12], 16))
        return codes

    def errors(self):
        with open(os.path.join(self.folder, "console.err"), errors="replace") as file:
            return file.read()


def run_steps(steps, rig, on_failure=None):
    """Runs each step (one failed step does not hide the next); (passed, failed)."""
    passed = failed = 0
    for step in steps:
        started = time.monotonic()
        try:
            step(rig)
            passed += 1
            print("ok      %s (%.1f s)" % (step.__name__, time.monotonic() - started))
        except Exception:
            failed += 1
            print("FAILED  %s" % step.__name__)
            traceback.print_exc(file=sys.stdout)
            if on_failure is not None:
                on_failure(step)
        sys.stdout.flush()
    return passed, failed


def run(name, rig, start, steps, on_failure=None):
    """Starts the rig, runs the steps, stops it (keeping its folder and showing its logs
    when a step failed) and prints "NAME: N passed, N failed"; the exit status."""
    passed = failed = 0
    try:
        start()
        passed, failed = run_steps(steps, rig, on_failure)
    except Exception as error:
        failed += 1
        print("FAILED  setting up the rig: %s" % error)
    finally:
        rig.stop()
        if failed:
            show_logs(rig)
        else:
            shutil.rmtree(rig.folder, ignore_errors=True)
    print("%s: %d passed, %d failed" % (name, passed, failed))
    return 0 if failed == 0 else 1


def show_logs(rig):
    for name in ("console.err", "sim.err"):
        path = os.path.join(rig.folder, name)
        if os.path.exists(path):
            print("---- %s" % name)
            print(open(path, errors="replace").read()[-3000:])

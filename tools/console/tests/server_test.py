#!/usr/bin/python3
"""morvex-console as a local attacker and a careless client meet it: slow and idle clients,
values out of range, bodies too large or too deep, a second console on the same port.

    server_test.py BUILD_DIR

Ends with "server: N passed, N failed".
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

from console_rig import Rig, check, run

SLOW_CLIENTS = 64
IDLE_CLIENTS = 300  # past every connection cap
PAGE_ANSWER_SECONDS = 1.0
TEMPLATE_COUNT = 0x1D  # the command the console's watch sends while idle


def vm_peak_kb(rig):
    with open("/proc/%d/status" % rig.console.pid) as file:
        for line in file:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for the console")


def connect_module(rig):
    status, _, body = rig.request("/api/connect", "POST", json.dumps({"link": "serial", "port": 1}))
    check(status == 200, "connect: HTTP %d %r" % (status, body))


def timed_page_request(rig):
    started = time.monotonic()
    status, _, _ = rig.request("/api/state")
    took = time.monotonic() - started
    check(status == 200, "the page's request: HTTP %d" % status)
    return took


def step_answers_the_page_past_slow_and_idle_clients(rig):
    stop = threading.Event()
    slow = []
    for _ in range(SLOW_CLIENTS):
        client = socket.create_connection(("127.0.0.1", rig.port))
        client.sendall(b"GET /api/state HTTP/1.1\r\n")
        slow.append(client)

    def drip():
        # One header line per half second, as long as the server takes them.
        while not stop.wait(0.5):
            for client in slow:
                try:
                    client.sendall(b"X-Drip: 1\r\n")
                except OSError:
                    pass

    dripper = threading.Thread(target=drip)
    dripper.start()
    idle = []
    try:
        times = [timed_page_request(rig) for _ in range(10)]
        check(max(times) < PAGE_ANSWER_SECONDS,
              "with %d slow clients the page waited %.2f s" % (SLOW_CLIENTS, max(times)))
        # The slow ones never finish their headers: the server hangs up on them.
        deadline = time.monotonic() + 10
        open_slow = list(slow)
        while open_slow and time.monotonic() < deadline:
            for client in list(open_slow):
                client.settimeout(0.05)
                try:
                    if client.recv(4096) == b"":
                        open_slow.remove(client)
                except socket.timeout:
                    pass
                except OSError:
                    open_slow.remove(client)
        check(not open_slow, "%d dripping clients are still served after 10 s" % len(open_slow))
        # More idle connections than the server takes: the oldest make room for the page.
        idle = [socket.create_connection(("127.0.0.1", rig.port)) for _ in range(IDLE_CLIENTS)]
        times = [timed_page_request(rig) for _ in range(10)]
        check(max(times) < PAGE_ANSWER_SECONDS,
              "with %d idle clients the page waited %.2f s" % (IDLE_CLIENTS, max(times)))
    finally:
        stop.set()
        dripper.join()
        for client in slow + idle:
            client.close()


# (path, field, lowest, highest, body around the value); every value below is refused.
NUMERIC_FIELDS = [
    ("/api/connect", "port", 1, 16, lambda v: {"link": "serial", "port": v}),
    ("/api/connect", "baud", 1, 12, lambda v: {"link": "serial", "baud": v}),
    ("/api/connect", "index", 0, 127, lambda v: {"link": "usb", "index": v}),
    ("/api/enrol", "slot", 0, 65535, lambda v: {"slot": v, "force": True}),
    ("/api/module/security-level", "value", 1, 5, lambda v: {"value": v}),
    ("/api/module/packet-size", "value", 0, 3, lambda v: {"value": v}),
]
BAD_NUMBERS = [4294967296, 4294967299, 4294967297, -3, -1, 3.9, 3.0, "3", True, [3], {"v": 3}]
BAD_BOOLEANS = [("/api/enrol", "force", {"force": 1}), ("/api/library/empty", "confirm",
                {"confirm": "yes"}), ("/api/job/answer", "yes", {"yes": 1}),
                ("/api/traffic", "on", {"on": "off"})]
BAD_PATHS = ["/api/library/4294967296/verify", "/api/library/4294967296/delete",
             "/api/templates/4294967296", "/api/notepad/16", "/api/notepad/4294967296",
             "/api/firmware?confirm=1&target=00000000&option=256",
             "/api/firmware?confirm=1&target=00000000&option=-1",
             "/api/firmware?confirm=1&target=00000000&option=4294967296",
             "/api/traffic?after=-1", "/api/traffic?after=1.5", "/api/traffic?after=x"]


def step_refuses_every_wrong_number_before_the_module(rig):
    connect_module(rig)
    time.sleep(0.3)
    before = [code for code in rig.module_commands() if code != TEMPLATE_COUNT]
    problems = []
    for path, field, lowest, highest, body in NUMERIC_FIELDS:
        for value in BAD_NUMBERS + [lowest - 1, highest + 1]:
            status, _, answer = rig.request(path, "POST", json.dumps(body(value)))
            wanted = "%s must be an integer from %d to %d" % (field, lowest, highest)
            reply = json.loads(answer)
            if status != 400 or reply.get("field") != field or wanted not in reply["error"]:
                problems.append("%s %s=%r: HTTP %d %r" % (path, field, value, status, reply))
    for path, field, body in BAD_BOOLEANS:
        status, _, answer = rig.request(path, "POST", json.dumps(body))
        if status != 400 or json.loads(answer).get("field") != field:
            problems.append("%s %s: HTTP %d %r" % (path, field, status, answer))
    for path in BAD_PATHS:
        post = "firmware" in path or "/api/library" in path
        status, _, answer = rig.request(path, "POST" if post else "GET", b"x" if post else None,
                                        content_type="")
        if status != 400:
            problems.append("%s: HTTP %d %r" % (path, status, answer))
    check(not problems, "accepted or badly refused:\n  " + "\n  ".join(problems))
    # The watch's own check goes on; nothing else may have reached the module.
    time.sleep(0.3)
    after = [code for code in rig.module_commands() if code != TEMPLATE_COUNT]
    check(after == before, "the module received %r" % after[len(before):])
    # A sound value does reach it: the log would show a refused one.
    status, _, answer = rig.request("/api/module/security-level", "POST", '{"value": 3}')
    check(status == 200, "security level 3: HTTP %d %r" % (status, answer))
    time.sleep(0.3)
    check(len([c for c in rig.module_commands() if c != TEMPLATE_COUNT]) > len(after),
          "the simulator's log shows nothing of a sound request")


def step_refuses_large_deep_and_foreign_bodies(rig):
    peak = vm_peak_kb(rig)
    # The console answers after the headers and never reads the 4 MiB: send what it takes.
    client = socket.create_connection(("127.0.0.1", rig.port), timeout=10)
    client.sendall(("POST /api/enrol?token=%s HTTP/1.1\r\nHost: %s\r\nContent-Type: "
                    "application/json\r\nContent-Length: %d\r\n\r\n" %
                    (rig.token, rig.host, 4 * 1024 * 1024)).encode())
    try:
        client.sendall(b"[" * (4 * 1024 * 1024))
    except OSError:
        pass
    answer = client.recv(4096)
    client.close()
    check(answer.startswith(b"HTTP/1.1 413"), "a 4 MiB nested body: %r" % answer[:200])
    deep = "{\"slot\":" + "[" * 5000 + "]" * 5000 + "}"
    status, _, answer = rig.request("/api/enrol", "POST", deep)
    check(status == 400 and b"nests deeper" in answer, "a deep body: HTTP %d %r" %
          (status, answer[:200]))
    for _ in range(20):
        status, _, _ = rig.request("/api/enrol", "POST", "[" * 16000)
        check(status == 400, "a 16 KB deep body: HTTP %d" % status)
    grown = vm_peak_kb(rig) - peak
    check(grown < 4096, "peak memory grew by %d KiB" % grown)
    status, _, answer = rig.request("/api/module/security-level", "POST", '{"value": 3}',
                                    content_type="text/plain")
    check(status == 415, "a text/plain body: HTTP %d %r" % (status, answer))
    status, _, answer = rig.request("/api/module/security-level", "POST", "value=3",
                                    content_type="application/x-www-form-urlencoded")
    check(status == 415, "a form body: HTTP %d %r" % (status, answer))


def step_every_answer_says_no_store(rig):
    for path, token in (("/", True), ("/api/state", True), ("/api/state", False),
                        ("/api/nothing", True)):
        status, headers, _ = rig.request(path, token=token)
        check(headers.get("Cache-Control") == "no-store",
              "%s (HTTP %d) has Cache-Control %r" % (path, status, headers.get("Cache-Control")))


def step_a_second_console_on_the_port_exits_1(rig):
    second = subprocess.run(
        [os.path.join(rig.build, "morvex-console"), "--port", str(rig.port)],
        env=dict(os.environ, MORVEX_COM1=rig.link), capture_output=True, text=True, timeout=20)
    check(second.returncode == 1, "the second console ended with %d" % second.returncode)
    check("cannot listen on 127.0.0.1 port %d: Address already in use" % rig.port in second.stderr,
          "the second console says %r" % second.stderr)
    status, _, _ = rig.request("/api/state")
    check(status == 200, "the first console answers HTTP %d" % status)


def step_stops_cleanly(rig):
    status = rig.stop_console()
    errors = rig.errors()
    check(status == 0, "morvex-console ended with status %d" % status)
    check("Sanitizer" not in errors and "runtime error" not in errors,
          "morvex-console reported a fault:\n" + errors[-2000:])


def step_the_guide_example_serves_the_page(rig):
    guide = os.path.join(os.path.dirname(__file__), "..", "..", "..", "docs", "console.md")
    with open(guide) as file:
        example = file.read().split("```sh\n", 1)[1].split("```", 1)[0]
    # As written, but from this build and on a free port: other consoles may hold 8127.
    script = example.replace("build/", rig.build + "/").replace(
        "/morvex-console ", "/morvex-console --port 0 ")
    check("--port 0" in script, "the guide's example starts no console:\n" + example)
    shell = subprocess.Popen(["bash", "-c", script], stdout=subprocess.PIPE, text=True,
                             stderr=open(os.path.join(rig.folder, "example.err"), "w"),
                             start_new_session=True)
    try:
        line = shell.stdout.readline()
        if not line.startswith("morvex-console"):  # the simulator's line comes first
            line = shell.stdout.readline()
        check(re.match(r"morvex-console: open http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{48}$",
                       line.strip()), "the guide's example prints %r" % line)
        address = line.split("open ", 1)[1].strip()
        with urllib.request.urlopen(address, timeout=10) as page:
            check(b"Morvex console" in page.read(), "the printed address serves no page")
    finally:
        os.killpg(shell.pid, signal.SIGTERM)
        shell.wait(10)


STEPS = [
    step_the_guide_example_serves_the_page,
    step_answers_the_page_past_slow_and_idle_clients,
    step_refuses_every_wrong_number_before_the_module,
    step_refuses_large_deep_and_foreign_bodies,
    step_every_answer_says_no_store,
    step_a_second_console_on_the_port_exits_1,
    step_stops_cleanly,
]


def main():
    rig = Rig(os.path.abspath(sys.argv[1]), None)

    def start():
        rig.start_sim()
        rig.start_console()

    return run("server", rig, start, STEPS)


if __name__ == "__main__":
    sys.exit(main())

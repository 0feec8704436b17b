#!/usr/bin/python3
"""The console in a real browser: headless chromium, driven by Selenium, against
morvex-console and morvex-sim, as a person uses the page.

    browser_test.py BUILD_DIR OUTPUT_DIR

Starts its own simulator and console, runs the steps in order (each builds on the last),
leaves the page's screenshot after an enrolment in OUTPUT_DIR/console.png, and ends with
"browser: N passed, N failed".
"""

import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

WAIT_SECONDS = 20
IMAGE_WIDTH = 256
IMAGE_HEIGHT = 288
BITMAP_HEADER = 1078
TEMPLATE_BYTES = 512
FIRMWARE_TARGET = "08001000"
NEW_PASSWORD = "5A6B7C8D"


class Rig:
    """The simulator, the console and the browser of one run."""

    def __init__(self, build, output):
        self.build = build
        self.output = output
        self.folder = tempfile.mkdtemp(prefix="morvex-browser-")
        self.finger_file = os.path.join(self.folder, "finger")
        self.firmware_file = os.path.join(self.folder, "firmware.bin")
        self.downloads = os.path.join(self.folder, "downloads")
        os.mkdir(self.downloads)
        self.set_finger(0)
        self.sim = None
        self.console = None
        self.driver = None

    def set_finger(self, finger):
        with open(self.finger_file + ".new", "w") as file:
            file.write("%d\n" % finger)
        os.replace(self.finger_file + ".new", self.finger_file)

    def start(self):
        link = os.path.join(self.folder, "module")
        # The finger comes a moment after the sensor was seen empty, so each step of the
        # guided enrolment stays on the page long enough to be seen.
        self.sim = subprocess.Popen(
            [os.path.join(self.build, "morvex-sim"), "--link", link, "--finger-file",
             self.finger_file, "--firmware-file", self.firmware_file, "--finger-delay", "700"],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.folder, "sim.err"), "w"),
            text=True)
        self.sim.stdout.readline()
        environment = dict(os.environ, MORVEX_COM1=link)
        self.console = subprocess.Popen(
            [os.path.join(self.build, "morvex-console"), "--port", "0"], env=environment,
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.folder, "console.err"), "w"),
            text=True)
        line = self.console.stdout.readline()
        if "token=" not in line:
            raise RuntimeError("morvex-console printed no address: %r" % line)
        self.url = line.split("open ", 1)[1].strip()
        parts = urllib.parse.urlsplit(self.url)
        self.host = parts.netloc
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.link = link

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,1100",
                     "--user-data-dir=" + os.path.join(self.folder, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def stop(self):
        if self.driver is not None:
            self.driver.quit()
        for process in (self.console, self.sim):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()

    # ---- Page helpers -------------------------------------------------------------------

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.element(element_id).text

    def click(self, element_id):
        self.element(element_id).click()

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        try:
            # The page rebuilds the grid after each change: an element may go stale.
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05,
                                 ignored_exceptions=[StaleElementReferenceException]).until(
                lambda driver: condition())
        except TimeoutException:
            raise AssertionError("%s (message: %r)" % (what, self.text("message")))

    def wait_text(self, element_id, wanted, seconds=WAIT_SECONDS):
        try:
            WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(
                lambda driver: wanted in self.text(element_id))
        except TimeoutException:
            raise AssertionError("#%s never said %r; it says %r (message: %r)" %
                                 (element_id, wanted, self.text(element_id)[-300:],
                                  self.text("message")))

    def accept_confirmation(self, wanted):
        WebDriverWait(self.driver, WAIT_SECONDS).until(expected_conditions.alert_is_present())
        alert = self.driver.switch_to.alert
        text = alert.text
        alert.accept()
        check(wanted in text, "the confirmation %r does not say %r" % (text, wanted))

    def slot_used(self, slot):
        return self.driver.execute_script(
            "const cell = document.querySelector('.slot[data-slot=\"' + arguments[0] + '\"]');"
            "return cell !== null && cell.classList.contains('used');", slot)

    def select_slot(self, slot):
        def clicked():
            self.driver.find_element(By.CSS_SELECTOR, '.slot[data-slot="%d"]' % slot).click()
            return self.text("selected-slot") == str(slot)

        self.wait_for(clicked, "slot %d cannot be selected" % slot)

    def choose_file(self, element_id, path):
        field = self.element(element_id)
        self.driver.execute_script("arguments[0].hidden = false;", field)
        field.send_keys(path)

    def request(self, path, token=True, host=None, origin=None):
        """A request of our own, outside the page: (status, body)."""
        address, port = self.host.rsplit(":", 1)
        connection = http.client.HTTPConnection(address, int(port), timeout=10)
        headers = {"Host": host or self.host}
        if origin is not None:
            headers["Origin"] = origin
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()


def save_screenshot(rig, path):
    """The page as PNG, reduced to a few colours: small enough to keep in the repository."""
    rig.driver.save_screenshot(path)
    from PIL import Image
    with Image.open(path) as shot:
        reduced = shot.convert("RGB").quantize(colors=64, method=Image.Quantize.FASTOCTREE)
    reduced.save(path, optimize=True)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# ---- Steps, in the order they run ---------------------------------------------------------


def step_refuses_requests_without_the_token(rig):
    status, _ = rig.request("/api/state", token=False)
    check(status == 403, "no token: HTTP %d" % status)
    status, _ = rig.request("/", token=False)
    check(status == 403, "the page without the token: HTTP %d" % status)
    status, _ = rig.request("/api/state", host="attacker.example:%s" % rig.host.split(":")[1])
    check(status == 403, "another host name: HTTP %d" % status)
    status, _ = rig.request("/api/state", origin="http://attacker.example")
    check(status == 403, "another site's page: HTTP %d" % status)
    status, _ = rig.request("/api/state")
    check(status == 200, "with the token: HTTP %d" % status)


def step_connects_to_the_serial_port(rig):
    rig.driver.get(rig.url)
    rig.wait_for(lambda: rig.driver.find_element(By.TAG_NAME, "body").get_attribute(
        "data-ready") == "1", "the page did not start")
    check(rig.link in rig.text("ports"), "the port list %r lacks %s" % (rig.text("ports"), rig.link))
    Select(rig.element("link")).select_by_value("serial")
    Select(rig.element("port")).select_by_value("1")
    rig.click("connect")
    rig.wait_text("message", "connected: serial port COM1 (%s) at 57600 bit/s" % rig.link)
    rig.wait_text("library-summary", "0 of 1000 slots hold a template")


def step_shows_no_finger_then_the_live_image(rig):
    rig.click("capture")
    rig.wait_text("image-state", "no finger")
    rig.set_finger(1)
    rig.element("continuous").click()
    rig.wait_text("image-state", "image ")
    rig.element("continuous").click()
    size = rig.driver.execute_script(
        "const c = document.getElementById('image'); const r = c.getBoundingClientRect();"
        "return [c.width, c.height, r.width, r.height];")
    check(size == [IMAGE_WIDTH, IMAGE_HEIGHT, IMAGE_WIDTH, IMAGE_HEIGHT],
          "the image is shown as %r, not 256 x 288 at its size" % size)
    # Row 0 of the module's image must be the top row on the page. The bitmap file stores
    # the last row first, so its row 0 is the file's last row.
    rig.wait_for(lambda: "no finger" not in rig.text("image-state"), "still no image")
    time.sleep(0.4)  # the continuous capture ends after its current round
    top = rig.driver.execute_script(
        "const d = document.getElementById('image').getContext('2d').getImageData(0, 0, 256, 1);"
        "return Array.from(d.data).filter((_, i) => i % 4 === 0);")
    status, bitmap = rig.request("/api/image.bmp")
    check(status == 200 and len(bitmap) == BITMAP_HEADER + IMAGE_WIDTH * IMAGE_HEIGHT,
          "the bitmap: HTTP %d, %d bytes" % (status, len(bitmap)))
    row0 = list(bitmap[BITMAP_HEADER + (IMAGE_HEIGHT - 1) * IMAGE_WIDTH:])
    check(top == row0, "the page's top row is not row 0 of the image")
    check(len(set(row0)) > 1 or list(bitmap[BITMAP_HEADER:BITMAP_HEADER + IMAGE_WIDTH]) != row0,
          "the image is flat: the top row proves nothing")
    status, png = rig.request("/api/image.png")
    check(status == 200 and png.startswith(b"\x89PNG"), "no PNG to save (HTTP %d)" % status)


def step_enrols_with_guidance(rig):
    rig.set_finger(0)
    time.sleep(0.2)
    rig.click("enrol")
    rig.wait_text("job-step", "Place a finger on the sensor")
    current = rig.driver.find_element(By.CSS_SELECTOR, "#enrol-steps li.current").text
    check(current == "Place a finger", "the step list shows %r" % current)
    rig.set_finger(2)
    rig.wait_text("job-step", "Place the same finger again")
    rig.wait_text("message", "enrolled in slot 0")
    rig.wait_for(lambda: rig.slot_used(0), "slot 0 is not shown as used in the grid")
    rig.wait_text("library-summary", "1 of 1000")
    rig.wait_for(lambda: rig.text("busy") == "", "the page still shows the module busy")
    save_screenshot(rig, os.path.join(rig.output, "console.png"))


def step_reports_a_known_finger_before_enrolling_it_again(rig):
    rig.click("enrol")
    rig.wait_for(lambda: rig.element("question").is_displayed(), "no question about the finger")
    check("already enrolled in slot 0" in rig.text("question-text"),
          "the question says %r" % rig.text("question-text"))
    rig.click("answer-no")
    rig.wait_text("message", "not enrolled: the finger is already in slot 0")
    check(not rig.slot_used(1), "slot 1 was filled all the same")


def step_verifies_and_searches_with_scores(rig):
    rig.select_slot(0)
    rig.click("verify")
    rig.wait_text("result", "match with slot 0, score ")
    score = int(rig.text("result").rsplit(" ", 1)[1])
    check(score > 0, "verify score %d" % score)
    check(rig.text("result").startswith("match"), "verify says %r" % rig.text("result"))
    rig.click("search")
    rig.wait_text("result", "found slot 0, score ")


def step_saves_and_uploads_a_template(rig):
    rig.select_slot(0)
    rig.click("template-get")
    saved = os.path.join(rig.downloads, "slot0.tpl")
    rig.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == TEMPLATE_BYTES,
                 "slot0.tpl was not saved with %d bytes" % TEMPLATE_BYTES)
    rig.select_slot(7)
    rig.choose_file("template-file", saved)
    rig.wait_text("message", "stored in slot 7")
    rig.wait_for(lambda: rig.slot_used(7), "slot 7 is not shown as used")
    # Once more: slot 7 holds a template now, so the page asks before replacing it. The
    # message would read the same after the replacement: clear it, so the wait below sees the
    # replacement's own and the next upload does not find the module still busy with it.
    rig.driver.execute_script("document.getElementById('message').textContent = '';")
    rig.choose_file("template-file", saved)
    rig.accept_confirmation("Slot 7 already holds a template")
    rig.wait_text("message", "template from slot0.tpl stored in slot 7")
    short = os.path.join(rig.folder, "short.tpl")
    with open(short, "wb") as file:
        file.write(b"\x01" * 100)
    rig.choose_file("template-file", short)
    rig.wait_text("message", "the file holds 100 bytes; a template is 512")


def step_downloads_firmware_with_a_progress_bar(rig):
    data = bytes((i * 31 + i // 251) & 0xFF for i in range(9000))
    image = os.path.join(rig.folder, "firmware-image.bin")
    with open(image, "wb") as file:
        file.write(data)
    rig.element("firmware-file").send_keys(image)
    target = rig.element("firmware-target")
    target.clear()
    target.send_keys(FIRMWARE_TARGET)
    rig.click("firmware-start")
    rig.accept_confirmation("This reprograms the module")
    seen = set()

    def done():
        seen.add(int(rig.element("firmware-progress").get_attribute("value")))
        return "done" in rig.text("firmware-status") or "failed" in rig.text("firmware-status")

    rig.wait_for(done, "the download never ended", seconds=40)
    check("done: the module confirmed all 9000 bytes" in rig.text("firmware-status"),
          "the download says %r" % rig.text("firmware-status"))
    check(rig.element("firmware-progress").get_attribute("value") == "100",
          "the bar ends at %s" % rig.element("firmware-progress").get_attribute("value"))
    check(any(0 < position < 100 for position in seen),
          "the bar jumped without positions between: %r" % sorted(seen))
    with open(rig.firmware_file, "rb") as file:
        held = file.read()
    check(held == data, "the module holds %d bytes, not the file's 9000" % len(held))


def step_shows_the_traffic_with_the_password_hidden(rig):
    rig.element("new-password").send_keys(NEW_PASSWORD)
    rig.click("set-password")
    rig.wait_text("message", "password set")
    check(rig.element("new-password").get_attribute("value") == "",
          "the password stays in the page")
    set_password_frame = "EF 01 FF FF FF FF 01 00 07 12 ** ** ** ** ** **"
    rig.wait_text("traffic", set_password_frame, seconds=5)
    traffic = rig.text("traffic")
    check("iSendData,\u957f\u5ea6=12" in traffic and "iGetData,\u957f\u5ea6=" in traffic,
          "the traffic lacks sent and received packets")
    check("5A 6B 7C 8D" not in traffic, "the password shows in the traffic")
    status, state = rig.request("/api/state")
    check(b"5A6B7C8D" not in state.upper(), "the console gives the password back")


def parameter(rig, name):
    for row in rig.element("parameters").find_elements(By.TAG_NAME, "tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if cells[0].text == name:
            return cells[1].text
    return None


def step_sets_the_module_and_its_notepad(rig):
    Select(rig.element("notepad-page")).select_by_value("3")
    rig.element("notepad-text").send_keys("hello console")
    rig.click("notepad-write")
    rig.wait_text("message", "notepad page 3 written")
    rig.element("notepad-text").clear()
    rig.click("notepad-read")
    rig.wait_for(lambda: rig.element("notepad-text").get_attribute("value") == "hello console",
                 "notepad page 3 does not read back")
    check(rig.text("notepad-hex").startswith("68 65 6C 6C 6F"), "the page's bytes: %r" %
          rig.text("notepad-hex"))
    Select(rig.element("security-level")).select_by_value("4")
    rig.click("set-security-level")
    rig.wait_for(lambda: parameter(rig, "security level") == "4", "the security level stays")
    Select(rig.element("packet-size")).select_by_value("3")
    rig.click("set-packet-size")
    rig.wait_for(lambda: parameter(rig, "data packet") == "256 bytes", "the packet size stays")
    rig.element("new-address").send_keys("0000ABCD")
    rig.click("set-address")
    rig.wait_text("message", "the module now has the address 0000ABCD")
    rig.wait_text("connection", "address 0000ABCD")
    rig.click("library-refresh")
    rig.wait_text("library-summary", "of 1000 slots hold a template")
    check(parameter(rig, "address") == "0000ABCD", "the table gives %r" % parameter(rig, "address"))


def step_shows_status_texts_in_either_language(rig):
    status, body = rig.request("/api/texts")
    texts = json.loads(body)
    wrong_password = 0x13
    rig.click("disconnect")
    rig.wait_text("message", "disconnected")
    for language in ("zh", "en"):
        Select(rig.element("language")).select_by_value(language)
        rig.element("password").send_keys("00000001")
        rig.click("connect")
        wanted = "the module refused the password \u2014 %s (19)" % texts[language][
            str(wrong_password)]
        rig.wait_text("message", wanted)
    rig.element("password").send_keys(NEW_PASSWORD)
    rig.click("connect")
    rig.wait_text("message", "connected: serial port COM1")


def step_says_so_when_the_module_stops_mid_operation(rig):
    rig.set_finger(0)
    time.sleep(0.2)
    rig.click("enrol")
    rig.wait_text("job-step", "Place a finger on the sensor")
    rig.sim.send_signal(signal.SIGTERM)
    rig.sim.wait(10)
    rig.wait_text("message", "the module does not answer")


def step_console_stops_cleanly(rig):
    rig.driver.quit()
    rig.driver = None
    rig.console.send_signal(signal.SIGTERM)
    status = rig.console.wait(20)
    with open(os.path.join(rig.folder, "console.err"), errors="replace") as file:
        errors = file.read()
    check(status == 0, "morvex-console ended with status %d" % status)
    check("morvex-console: stopped" in errors, "morvex-console did not say it stopped")
    check("Sanitizer" not in errors and "runtime error" not in errors,
          "morvex-console reported a fault:\n" + errors[-2000:])


STEPS = [
    step_refuses_requests_without_the_token,
    step_connects_to_the_serial_port,
    step_shows_no_finger_then_the_live_image,
    step_enrols_with_guidance,
    step_reports_a_known_finger_before_enrolling_it_again,
    step_verifies_and_searches_with_scores,
    step_saves_and_uploads_a_template,
    step_downloads_firmware_with_a_progress_bar,
    step_shows_the_traffic_with_the_password_hidden,
    step_sets_the_module_and_its_notepad,
    step_shows_status_texts_in_either_language,
    step_says_so_when_the_module_stops_mid_operation,
    step_console_stops_cleanly,
]


def main():
    build, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(output, exist_ok=True)
    rig = Rig(build, output)
    passed = failed = 0
    try:
        rig.start()
        for step in STEPS:
            started = time.monotonic()
            try:
                step(rig)
                passed += 1
                print("ok      %s (%.1f s)" % (step.__name__, time.monotonic() - started))
            except Exception:  # one failed step does not hide the next
                failed += 1
                print("FAILED  %s" % step.__name__)
                traceback.print_exc(file=sys.stdout)
                if rig.driver is not None:
                    rig.driver.save_screenshot(os.path.join(output, step.__name__ + ".png"))
            sys.stdout.flush()
    except Exception:
        failed += 1
        print("FAILED  setting up the simulator, the console or the browser")
        traceback.print_exc(file=sys.stdout)
    finally:
        rig.stop()
        for name in ("console.err", "sim.err"):
            path = os.path.join(rig.folder, name)
            if failed and os.path.exists(path):
                print("---- %s" % name)
                print(open(path, errors="replace").read()[-3000:])
    if failed == 0:
        shutil.rmtree(rig.folder, ignore_errors=True)
    print("browser: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

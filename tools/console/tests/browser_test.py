#!/usr/bin/python3
"""The console in a real browser: headless chromium, driven by Selenium, against
morvex-console and morvex-sim, as a person uses the page.

    browser_test.py BUILD_DIR OUTPUT_DIR

Starts its own simulator and console, runs the steps in order (each builds on the last),
leaves the page's screenshots at 390, 1280 and 1920 px in OUTPUT_DIR (console-WIDTH.png;
console.png is the 1280 px one, the picture of the guide; console-1280-TAB.png the other
sections, console-1280-zh.png the library in Chinese), and ends with
"browser: N passed, N failed".
"""

import json
import os
import re
import shutil
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from console_rig import Rig, check, run

WAIT_SECONDS = 20
IMAGE_WIDTH = 256
IMAGE_HEIGHT = 288
BITMAP_HEADER = 1078
TEMPLATE_BYTES = 512
FIRMWARE_TARGET = "08001000"
NEW_PASSWORD = "5A6B7C8D"
SCREEN_WIDTHS = (390, 1280, 1920)
SCREEN_HEIGHT = 860
TABS = ("connect", "capture", "library", "module", "firmware", "traffic")


class BrowserRig(Rig):
    """The rig with a browser on the console's page."""

    def start_browser(self):
        self.downloads = os.path.join(self.folder, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,%d" % SCREEN_HEIGHT, "--lang=en-US",
                     "--user-data-dir=" + os.path.join(self.folder, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.set_width(1280)

    def set_width(self, width):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": SCREEN_HEIGHT, "deviceScaleFactor": 1, "mobile": False})

    def open_page(self):
        self.driver.get(self.url)
        self.wait_for(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute(
            "data-ready") == "1", "the page did not start")

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.element(element_id).get_attribute("textContent")

    def click(self, element_id):
        element = self.element(element_id)
        self.wait_for(element.is_enabled, "#%s stays greyed out: %r" %
                      (element_id, element.get_attribute("title")))
        element.click()

    def tab(self, name):
        self.driver.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="%s"]' % name).click()

    def wait_for(self, condition, what, seconds=WAIT_SECONDS):
        try:
            # The page redraws the grid and the table: an element may go stale.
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

    def slot_has(self, slot, name):
        return self.driver.execute_script(
            "const cell = document.querySelector('.slot[data-slot=\"' + arguments[0] + '\"]');"
            "return cell !== null && cell.classList.contains(arguments[1]);", slot, name)

    def select_slot(self, slot):
        def clicked():
            self.driver.find_element(By.CSS_SELECTOR, '.slot[data-slot="%d"]' % slot).click()
            return self.text("selected-slot") == str(slot)

        self.wait_for(clicked, "slot %d cannot be selected" % slot)

    def choose_file(self, element_id, path):
        field = self.element(element_id)
        self.driver.execute_script("arguments[0].hidden = false;", field)
        field.send_keys(path)

    def type_into(self, element_id, text):
        field = self.element(element_id)
        field.clear()
        field.send_keys(text)

    def clear_message(self):
        """So that a wait for a message sees the next one, not the same text again."""
        self.driver.execute_script("message = null; showMessage();")

    def job(self):
        return json.loads(self.request("/api/job")[2])

    def canvas_drawn(self, element_id):
        return self.driver.execute_script(
            "const c = document.getElementById(arguments[0]);"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "for (let i = 0; i < d.length; i += 4) if (d[i + 3] !== 0 && d[i] !== d[0]) return true;"
            "return false;", element_id)


def save_screenshot(rig, path):
    """The page as PNG, reduced to a few colours: small enough to keep in the repository."""
    rig.driver.save_screenshot(path)
    from PIL import Image
    with Image.open(path) as shot:
        reduced = shot.convert("RGB").quantize(colors=96, method=Image.Quantize.FASTOCTREE)
    reduced.save(path, optimize=True)


# ---- Steps, in the order they run ---------------------------------------------------------


def step_refuses_requests_without_the_token(rig):
    status, _, _ = rig.request("/api/state", token=False)
    check(status == 403, "no token: HTTP %d" % status)
    status, _, _ = rig.request("/", token=False)
    check(status == 403, "the page without the token: HTTP %d" % status)
    status, _, _ = rig.request("/api/state", host="attacker.example:%d" % rig.port)
    check(status == 403, "another host name: HTTP %d" % status)
    status, _, _ = rig.request("/api/state", origin="http://attacker.example")
    check(status == 403, "another site's page: HTTP %d" % status)
    status, _, _ = rig.request("/api/state")
    check(status == 200, "with the token: HTTP %d" % status)


def step_greys_out_what_cannot_act_and_connects(rig):
    rig.open_page()
    for control in ("capture", "enrol", "search", "delete", "set-password", "firmware-start"):
        element = rig.element(control)
        check(not element.is_enabled(), "%s can be pressed without a module" % control)
        check(element.get_attribute("title") == "connect a module first",
              "%s says %r on hover" % (control, element.get_attribute("title")))
    check(rig.link in rig.text("ports"), "the port list %r lacks %s" % (rig.text("ports"), rig.link))
    Select(rig.element("link")).select_by_value("serial")
    Select(rig.element("port")).select_by_value("1")
    rig.click("connect")
    rig.wait_text("message", "connected: serial port COM1 (%s) at 57600 bit/s" % rig.link)
    rig.wait_text("connection", "connected: serial port COM1")
    rig.tab("library")
    rig.wait_text("library-summary", "0 of 1000 slots hold a template")
    check("The library is empty" in rig.text("library-summary"), "no word on the empty library")
    check(not rig.element("delete").is_enabled() and
          rig.element("delete").get_attribute("title") == "select a slot in the grid first",
          "Delete without a slot says %r" % rig.element("delete").get_attribute("title"))


def step_shows_no_finger_beside_the_last_image(rig):
    rig.tab("capture")
    check(not rig.element("save-bmp").get_attribute("class").find("disabled") < 0,
          "Save BMP looks usable before any image")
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
    time.sleep(0.4)  # the continuous capture ends after its current round
    # Row 0 of the module's image must be the top row on the page. The bitmap file stores
    # the last row first, so its row 0 is the file's last row.
    top = rig.driver.execute_script(
        "const d = document.getElementById('image').getContext('2d').getImageData(0, 0, 256, 1);"
        "return Array.from(d.data).filter((_, i) => i % 4 === 0);")
    status, _, bitmap = rig.request("/api/image.bmp")
    check(status == 200 and len(bitmap) == BITMAP_HEADER + IMAGE_WIDTH * IMAGE_HEIGHT,
          "the bitmap: HTTP %d, %d bytes" % (status, len(bitmap)))
    row0 = list(bitmap[BITMAP_HEADER + (IMAGE_HEIGHT - 1) * IMAGE_WIDTH:])
    check(top == row0, "the page's top row is not row 0 of the image")
    check(len(set(row0)) > 1, "the image's top row is flat: it proves nothing")
    status, _, png = rig.request("/api/image.png")
    check(status == 200 and png.startswith(b"\x89PNG"), "no PNG to save (HTTP %d)" % status)
    rig.wait_for(lambda: "disabled" not in rig.element("save-bmp").get_attribute("class"),
                 "Save BMP stays greyed out after a capture")
    rig.set_finger(0)
    time.sleep(0.2)
    rig.click("capture")
    rig.wait_text("image-state", "no finger on the sensor (the image shown is the last one)")
    check(rig.canvas_drawn("image"), "the last image was wiped by \"no finger\"")
    overlap = rig.driver.execute_script(
        "const a = document.getElementById('image').getBoundingClientRect();"
        "const b = document.getElementById('image-state').getBoundingClientRect();"
        "return !(b.left >= a.right || b.right <= a.left || b.top >= a.bottom || b.bottom <= a.top);")
    check(not overlap, "\"no finger\" is drawn over the image")


def step_resets_the_steps_after_a_cancel(rig):
    rig.click("enrol")
    rig.wait_text("job-step", "Place a finger on the sensor")
    rig.click("job-cancel")
    rig.wait_text("job-step", "Stopped: cancelled")
    check(not rig.driver.find_elements(By.CSS_SELECTOR, "#enrol-steps li.current"),
          "a step stays lit after the cancel")


def reload_page(rig):
    rig.driver.refresh()
    rig.wait_for(lambda: rig.driver.find_element(By.TAG_NAME, "body").get_attribute(
        "data-ready") == "1", "the page did not start again")


def step_enrols_and_a_reload_picks_up_the_job(rig):
    rig.click("enrol")
    rig.wait_text("job-step", "Place a finger on the sensor")
    reload_page(rig)
    rig.wait_text("job-step", "Place a finger on the sensor")
    current = rig.driver.find_element(By.CSS_SELECTOR, "#enrol-steps li.current").text
    check(current == "Place a finger", "after the reload the step list shows %r" % current)
    check(rig.link in rig.text("ports"), "after the reload the port list is %r" % rig.text("ports"))
    rig.set_finger(2)
    rig.wait_text("job-step", "Place the same finger again")
    rig.wait_text("message", "enrolled in slot 0")
    for place in ("enrol-capture-1", "enrol-capture-2"):
        check(rig.canvas_drawn(place), "the enrolment's capture is not shown in #" + place)
    rig.tab("library")
    rig.wait_for(lambda: rig.slot_has(0, "used"), "slot 0 is not shown as used in the grid")
    rig.wait_text("library-summary", "1 of 1000")
    rig.wait_for(lambda: rig.text("busy") == "" or not rig.element("busy").is_displayed(),
                 "the page still shows the module busy")


def step_reports_a_known_finger_and_a_reload_shows_its_capture(rig):
    rig.tab("capture")
    rig.element("enrol-slot").send_keys("1" + Keys.ENTER)  # Enter submits the form
    rig.wait_for(lambda: rig.element("question").is_displayed(), "no question about the finger")
    # The job waits for the answer: a reload shows the question and the capture again.
    reload_page(rig)
    rig.wait_for(lambda: rig.element("question").is_displayed(), "the reload lost the question")
    check("already enrolled in slot 0" in rig.text("question-text"),
          "the question says %r" % rig.text("question-text"))
    rig.wait_for(lambda: rig.canvas_drawn("enrol-capture-1"),
                 "after the reload the enrolment's capture is not shown")
    rig.click("answer-no")
    rig.wait_text("message", "not enrolled: the finger is already in slot 0")
    check(not rig.slot_has(1, "used"), "slot 1 was filled all the same")
    rig.element("enrol-slot").clear()


def step_refuses_wrong_numbers_in_the_page(rig):
    before = len(rig.module_commands())
    rig.element("enrol-slot").send_keys("-3" + Keys.ENTER)
    rig.wait_text("message", "Slot must be an integer from 0 to 999")
    check("invalid" in rig.element("enrol-slot").get_attribute("class"), "the field is not marked")
    rig.element("enrol-slot").clear()
    check(rig.job().get("kind") != "enrol" or not rig.job().get("running"), "an enrolment started")
    check(all(code == 0x1D for code in rig.module_commands()[before:]),
          "the module received %r" % rig.module_commands()[before:])


def step_verifies_and_search_highlights_the_slot(rig):
    rig.tab("library")
    rig.select_slot(0)
    rig.click("verify")
    rig.wait_text("result", "match with slot 0, score ")
    score = int(rig.text("result").rsplit(" ", 1)[1])
    check(score > 0, "verify score %d" % score)
    rig.select_slot(5)
    rig.click("search")
    rig.wait_text("result", "found slot 0, score ")
    check(rig.slot_has(0, "found"), "the slot the search found is not highlighted")
    rig.type_into("slot-search", "999" + Keys.ENTER)
    rig.wait_for(lambda: rig.text("selected-slot") == "999", "the search box does not jump")
    cell = rig.driver.find_element(By.CSS_SELECTOR, '.slot[data-slot="999"]')
    check(cell.is_displayed() and cell.size["width"] >= 40 and cell.size["height"] >= 30,
          "slot cells are %r" % cell.size)


def step_saves_and_uploads_a_template(rig):
    rig.select_slot(0)
    rig.click("template-get")
    saved = os.path.join(rig.downloads, "slot0.tpl")
    rig.wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) == TEMPLATE_BYTES,
                 "slot0.tpl was not saved with %d bytes" % TEMPLATE_BYTES)
    rig.select_slot(7)
    rig.choose_file("template-file", saved)
    rig.wait_text("message", "stored in slot 7")
    rig.wait_for(lambda: rig.slot_has(7, "used"), "slot 7 is not shown as used")
    # Once more: slot 7 holds a template now, so the page asks before replacing it.
    rig.clear_message()
    rig.choose_file("template-file", saved)
    rig.accept_confirmation("Slot 7 already holds a template")
    rig.wait_text("message", "template from slot0.tpl stored in slot 7")
    short = os.path.join(rig.folder, "short.tpl")
    with open(short, "wb") as file:
        file.write(b"\x01" * 100)
    rig.choose_file("template-file", short)
    rig.wait_text("message", "the file holds 100 bytes; a template is 512")
    rig.select_slot(7)
    rig.click("delete")
    rig.accept_confirmation("will no longer be recognised")
    rig.wait_text("message", "deleted slot 7")


def step_downloads_firmware_with_a_progress_bar(rig):
    rig.tab("firmware")
    data = bytes((i * 31 + i // 251) & 0xFF for i in range(9000))
    image = os.path.join(rig.folder, "firmware-image.bin")
    with open(image, "wb") as file:
        file.write(data)
    rig.element("firmware-file").send_keys(image)
    rig.type_into("firmware-target", FIRMWARE_TARGET)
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


def step_sets_a_password_only_when_typed_twice(rig):
    rig.tab("module")
    check("no password" in rig.text("password-state"), "the page says %r" % rig.text("password-state"))
    before = len(rig.module_commands())
    rig.element("new-password").send_keys(NEW_PASSWORD)
    rig.element("new-password-again").send_keys("5A6B7C8E" + Keys.ENTER)
    rig.wait_text("message", "The two passwords differ.")
    check(0x12 not in rig.module_commands()[before:], "a mistyped password went to the module")
    rig.type_into("new-password-again", NEW_PASSWORD)
    rig.click("set-password")
    rig.accept_confirmation("write it down")
    rig.wait_text("message", "password set")
    check(rig.element("new-password").get_attribute("value") == "",
          "the password stays in the page")
    rig.wait_text("password-state", "password set")


def step_traffic_names_the_commands_with_the_password_hidden(rig):
    rig.tab("traffic")
    set_password_frame = "EF 01 FF FF FF FF 01 00 07 12 ** ** ** ** ** **"
    rig.wait_text("traffic", set_password_frame, seconds=5)
    rows = rig.driver.execute_script(
        "return Array.from(document.querySelectorAll('#traffic tr')).map("
        "(row) => Array.from(row.cells).map((cell) => cell.textContent));")
    named = [row for row in rows if row[4].startswith(set_password_frame)]
    check(named and named[-1][2] == "SetPwd (0x12)", "the SetPwd packet is named %r" %
          (named[-1][2] if named else None))
    answer = rows[rows.index(named[-1]) + 1]
    check(answer[2].startswith("answer to SetPwd (0x12): ") and answer[1] == "\u2190 received",
          "its answer shows as %r" % answer[:3])
    check(all(re.match(r"^\d\d:\d\d:\d\d\.\d\d\d$", row[0]) for row in rows),
          "a row without its time: %r" % [row[0] for row in rows][:5])
    check("5A 6B 7C 8D" not in rig.text("traffic"), "the password shows in the traffic")
    status, _, state = rig.request("/api/state")
    check(b"5A6B7C8D" not in state.upper(), "the console gives the password back")
    rig.type_into("traffic-filter", "SetPwd")
    visible = rig.driver.execute_script(
        "return Array.from(document.querySelectorAll('#traffic tr')).filter((r) => !r.hidden)"
        ".map((r) => r.cells[2].textContent);")
    check(visible and all("SetPwd" in name for name in visible), "the filter shows %r" % visible)
    rig.element("traffic-filter").clear()
    rig.element("traffic-filter").send_keys(" ")
    check(re.search(r"\d+ packets shown, \d+ dropped", rig.text("traffic-count")),
          "the count says %r" % rig.text("traffic-count"))


def parameter(rig, key):
    return rig.driver.execute_script(
        "const row = document.querySelector('#parameters tr[data-name=\"' + arguments[0] + '\"]');"
        "return row ? row.cells[1].textContent : null;", key)


def step_sets_the_module_and_reads_the_notepad_back_exactly(rig):
    rig.tab("module")
    for text in ("hello console...", "h\u00e9llo \u6307\u7eb9"):
        Select(rig.element("notepad-page")).select_by_value("3")
        rig.type_into("notepad-text", text + Keys.ENTER)  # Enter writes
        rig.wait_text("message", "notepad page 3 written")
        rig.clear_message()
        rig.element("notepad-text").clear()
        rig.click("notepad-read")
        rig.wait_for(lambda: rig.element("notepad-text").get_attribute("value") == text,
                     "notepad page 3 reads back %r, not %r" %
                     (rig.element("notepad-text").get_attribute("value"), text))
    check(rig.text("notepad-hex").startswith("68 C3 A9 6C 6C 6F"), "the page's bytes: %r" %
          rig.text("notepad-hex"))
    Select(rig.element("security-level")).select_by_value("4")
    rig.click("set-security-level")
    rig.wait_for(lambda: parameter(rig, "paramSecurity") == "4", "the security level stays")
    Select(rig.element("packet-size")).select_by_value("3")
    rig.click("set-packet-size")
    rig.wait_for(lambda: parameter(rig, "paramPacket") == "256 bytes", "the packet size stays")
    rig.element("new-address").send_keys("0000ABCD" + Keys.ENTER)
    rig.accept_confirmation("Every later command must carry it")
    rig.wait_text("message", "the module now has the address 0000ABCD")
    rig.wait_text("connection", "address 0000ABCD")
    check(parameter(rig, "paramAddress") == "0000ABCD", "the table gives %r" %
          parameter(rig, "paramAddress"))


def step_a_failed_connect_keeps_the_connection(rig):
    status, _, body = rig.request("/api/texts")
    texts = json.loads(body)
    wrong_password = 0x13
    rig.tab("connect")
    Select(rig.element("link")).select_by_value("serial")
    rig.type_into("address", "0000ABCD")
    for language in ("zh", "en"):
        Select(rig.element("language")).select_by_value(language)
        rig.element("password").send_keys("00000001" + Keys.ENTER)  # Enter connects
        wanted = "the module refused the password \u2014 %s (19)" % texts[language][
            str(wrong_password)]
        rig.wait_text("message", wanted)
    check("The previous connection stays: serial port COM1" in rig.text("message"),
          "the page does not say the connection stays: %r" % rig.text("message"))
    rig.wait_text("connection", "connected: serial port COM1")
    rig.tab("library")
    rig.click("library-refresh")
    rig.wait_text("library-summary", "1 of 1000")


def step_the_chinese_page_leaves_no_english_from_the_table(rig):
    table = rig.driver.execute_script("return STRINGS;")
    # The last message came from the console in English; it is not the page's.
    rig.clear_message()
    Select(rig.element("language")).select_by_value("zh")
    try:
        problems = chinese_page_problems(rig, table)
    finally:
        Select(rig.element("language")).select_by_value("en")
    check(not problems, "English left on the Chinese page:\n  " + "\n  ".join(sorted(set(problems))))


def chinese_page_problems(rig, table):
    problems = []
    for element in rig.driver.find_elements(By.CSS_SELECTOR, "[data-i18n]"):
        key = element.get_attribute("data-i18n")
        if element.get_attribute("textContent") != table[key][1]:
            problems.append("%s: %r" % (key, element.get_attribute("textContent")))
    # Each English text of more than one word as a pattern: its values may be anything.
    english = []
    for texts in table.values():
        parts = re.split(r"\{\w+\}", texts[0])
        if " " in texts[0] and texts[0] != texts[1] and max(len(part) for part in parts) >= 6:
            english.append((texts[0], re.compile(".{0,200}?".join(map(re.escape, parts)))))
    for name in TABS:
        rig.tab(name)
        shown = rig.driver.execute_script("return document.body.innerText;")
        titles = rig.driver.execute_script(
            "return Array.from(document.querySelectorAll('[title],[placeholder]')).map("
            "(e) => (e.title || '') + ' ' + (e.placeholder || '')).join('\\n');")
        for text, pattern in english:
            if pattern.search(shown) or pattern.search(titles):
                problems.append("%s tab: %r" % (name, text))
    rig.tab("library")
    save_screenshot(rig, os.path.join(rig.output, "console-1280-zh.png"))
    if rig.driver.execute_script("return document.documentElement.lang") != "zh-CN":
        problems.append("the page's language stays")
    return problems


def step_the_layout_fits_from_390_to_1920_px(rig):
    try:
        for width in SCREEN_WIDTHS:
            rig.set_width(width)
            for name in TABS:
                rig.tab(name)  # a click: nothing may cover the tabs
                scroll = rig.driver.execute_script(
                    "return [document.documentElement.scrollWidth, window.innerWidth];")
                check(scroll[0] <= scroll[1], "at %d px the %s tab scrolls sideways: %r" %
                      (width, name, scroll))
                if width == 1280 and name != "capture":
                    save_screenshot(rig, os.path.join(rig.output, "console-1280-%s.png" % name))
            rig.tab("capture")
            rig.driver.execute_script("window.scrollTo(0, 0);")
            time.sleep(0.3)
            save_screenshot(rig, os.path.join(rig.output, "console-%d.png" % width))
    finally:
        rig.set_width(1280)
    shutil.copyfile(os.path.join(rig.output, "console-1280.png"),
                    os.path.join(rig.output, "console.png"))


def step_follows_the_module_killed_and_restarted(rig):
    rig.tab("capture")
    rig.set_finger(0)
    time.sleep(0.2)
    rig.click("enrol")
    rig.wait_text("job-step", "Place a finger on the sensor")
    rig.stop_sim()
    rig.wait_text("message", "the module does not answer")
    rig.wait_text("connection", "disconnected: serial port COM1")
    check(not rig.driver.find_elements(By.CSS_SELECTOR, "#enrol-steps li.current"),
          "a step stays lit after the failure")
    rig.start_sim()
    rig.wait_text("connection", "connected: serial port COM1", seconds=15)
    rig.wait_text("message", "reconnected")
    rig.set_finger(3)
    rig.wait_for(lambda: rig.element("capture").is_enabled(), "Capture stays greyed out")
    rig.click("capture")
    rig.wait_text("image-state", "image ")


def step_says_when_the_console_was_restarted(rig):
    port = rig.port
    check(rig.stop_console() == 0, "morvex-console did not stop cleanly")
    check("morvex-console: stopped" in rig.errors(), "morvex-console did not say it stopped")
    rig.wait_text("connection", "the console does not answer")
    rig.start_console_on(port)
    rig.wait_text("message", "The console was restarted: open the new address it printed")
    rig.driver.get(rig.url)
    rig.wait_for(lambda: rig.driver.find_element(By.TAG_NAME, "body").get_attribute(
        "data-ready") == "1", "the new address does not open the page")


def step_console_stops_cleanly(rig):
    rig.driver.quit()
    rig.driver = None
    status = rig.stop_console()
    errors = rig.errors()
    check(status == 0, "morvex-console ended with status %d" % status)
    check("Sanitizer" not in errors and "runtime error" not in errors,
          "morvex-console reported a fault:\n" + errors[-2000:])


STEPS = [
    step_refuses_requests_without_the_token,
    step_greys_out_what_cannot_act_and_connects,
    step_shows_no_finger_beside_the_last_image,
    step_resets_the_steps_after_a_cancel,
    step_enrols_and_a_reload_picks_up_the_job,
    step_the_layout_fits_from_390_to_1920_px,
    step_reports_a_known_finger_and_a_reload_shows_its_capture,
    step_refuses_wrong_numbers_in_the_page,
    step_verifies_and_search_highlights_the_slot,
    step_saves_and_uploads_a_template,
    step_downloads_firmware_with_a_progress_bar,
    step_sets_a_password_only_when_typed_twice,
    step_traffic_names_the_commands_with_the_password_hidden,
    step_sets_the_module_and_reads_the_notepad_back_exactly,
    step_a_failed_connect_keeps_the_connection,
    step_the_chinese_page_leaves_no_english_from_the_table,
    step_follows_the_module_killed_and_restarted,
    step_says_when_the_console_was_restarted,
    step_console_stops_cleanly,
]


def main():
    build, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(output, exist_ok=True)
    for name in os.listdir(output):
        if name.startswith("step_") and name.endswith(".png"):
            os.remove(os.path.join(output, name))  # a failure's picture from an earlier run
    rig = BrowserRig(build, output)

    def start():
        rig.start_sim()
        rig.start_console()
        rig.start_browser()

    def keep_screenshot(step):
        if rig.driver is not None:
            rig.driver.save_screenshot(os.path.join(output, step.__name__ + ".png"))

    return run("browser", rig, start, STEPS, keep_screenshot)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Starts an enrolment or a verification on morvexd's default Device, switches the serial
relay (serial_relay.py) to TARGET half a second later, and waits for the action's end.

    switch_during_action.py enroll|verify CONTROL TARGET EXPECTED [--then-refused]

Exits 0 when the final status is EXPECTED and came within 10 s of the switch; with
--then-refused, also a new start right after must be refused at once with Error.Internal
(the module has not answered yet).
"""
import os
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

LIMIT_SECONDS = 10


def main():
    action, control, target, expected = sys.argv[1:5]
    then_refused = "--then-refused" in sys.argv[5:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    device = dbus.Interface(
        bus.get_object("net.reactivated.Fprint", "/net/reactivated/Fprint/Device/0"),
        "net.reactivated.Fprint.Device")
    loop = GLib.MainLoop()
    ended = []

    def on_status(result, done):
        if done:
            ended.append((str(result), time.monotonic()))
            loop.quit()

    signal = "EnrollStatus" if action == "enroll" else "VerifyStatus"
    start = device.EnrollStart if action == "enroll" else device.VerifyStart
    stop = device.EnrollStop if action == "enroll" else device.VerifyStop
    argument = "right-index-finger" if action == "enroll" else "any"
    device.connect_to_signal(signal, on_status)
    device.Claim("")
    start(argument)
    time.sleep(0.5)
    with open(control + ".new", "w") as new:
        new.write(target + "\n")
    os.rename(control + ".new", control)
    switched = time.monotonic()
    GLib.timeout_add(2 * LIMIT_SECONDS * 1000, loop.quit)
    loop.run()
    result, at = ended[0] if ended else ("nothing", time.monotonic())
    print("%s ended: %s after %.1f s" % (action, result, at - switched))
    ok = result == expected and at - switched < LIMIT_SECONDS
    began = time.monotonic()
    stop()
    print("stop answered in %.0f ms" % ((time.monotonic() - began) * 1000))
    if then_refused:
        try:
            start(argument)
            print("a new %s started" % action)
            ok = False
        except dbus.exceptions.DBusException as error:
            print("a new %s refused at once: %s: %s" %
                  (action, error.get_dbus_name(), error.get_dbus_message()))
            ok = ok and error.get_dbus_name() == "net.reactivated.Fprint.Error.Internal"
    device.Release()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A serial line that stays open while the module behind it changes, as a USB-serial adapter
that stays plugged does while its board is swapped, powered off or silent.

    serial_relay.py LINK CONTROL

Makes a pseudo-terminal and LINK a symbolic link to it (the host's side), then relays its
bytes to and from the module line that the file CONTROL names, reading CONTROL again whenever
it changes. CONTROL holds one line:
    none            no module: the host's bytes are dropped, nothing answers
    PATH            relay to the module line PATH (a morvex-sim line)
    PATH refuse OPCODE CODE [COUNT]
                    as PATH, but commands with opcode OPCODE (hex) are answered by the relay
                    with confirmation code CODE (hex) instead of reaching the module: all of
                    them, or the next COUNT
A module line that hangs up (its simulator stopped) counts as none until CONTROL changes.
Runs until SIGTERM or SIGINT; removes LINK at exit.
"""
import os
import select
import signal
import sys
import termios
import tty

POLL_SECONDS = 0.05
# A switch first passes on what the old module still sends: the answer to a command it has
# just been given (a simulator answers within a millisecond) is not lost to the swap.
DRAIN_SECONDS = 0.02
SPEED = termios.B57600  # the rate the login tier configures; morvex-sim listens at it
HEADER = b"\xef\x01"
HEADER_BYTES = 9  # header, address, identifier, length
PID_COMMAND = 0x01
PID_ACK = 0x07


def open_module(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attributes = termios.tcgetattr(fd)
    attributes[4] = attributes[5] = SPEED
    attributes[2] |= termios.CSTOPB
    termios.tcsetattr(fd, termios.TCSANOW, attributes)
    return fd


def acknowledge(address, code):
    body = bytes([PID_ACK, 0, 3, code])
    total = sum(body)
    return HEADER + address + body + bytes([total >> 8 & 0xFF, total & 0xFF])


def split_frames(pending):
    """Complete frames at the front of `pending`, and what is left."""
    frames = []
    while True:
        start = pending.find(HEADER)
        if start < 0:
            return frames, pending[-1:] if pending.endswith(b"\xef") else b""
        pending = pending[start:]
        if len(pending) < HEADER_BYTES:
            return frames, pending
        length = pending[7] << 8 | pending[8]
        if len(pending) < HEADER_BYTES + length:
            return frames, pending
        frames.append(pending[:HEADER_BYTES + length])
        pending = pending[HEADER_BYTES + length:]


class Relay:
    def __init__(self, control, host):
        self.control = control
        self.host = host
        self.stamp = None
        self.module = None
        self.refusal = None  # [opcode, code, remaining or None]
        self.pending = b""

    def read_control(self):
        try:
            status = os.stat(self.control)
            stamp = (status.st_mtime_ns, status.st_size, status.st_ino)
        except FileNotFoundError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        words = open(self.control).read().split() if stamp else []
        self.drain_module()
        self.close_module()
        self.refusal = None
        if len(words) >= 4 and words[1] == "refuse":
            count = int(words[4]) if len(words) > 4 else None
            self.refusal = [int(words[2], 16), int(words[3], 16), count]
        if words and words[0] != "none":
            try:
                self.module = open_module(words[0])
            except OSError as error:
                print("relay: cannot open %s: %s" % (words[0], error), file=sys.stderr)

    def drain_module(self):
        while self.module is not None:
            ready, _, _ = select.select([self.module], [], [], DRAIN_SECONDS)
            if not ready:
                return
            try:
                data = os.read(self.module, 4096)
            except OSError:
                return
            if not data:
                return
            os.write(self.host, data)

    def close_module(self):
        if self.module is not None:
            os.close(self.module)
        self.module = None
        self.pending = b""

    def from_host(self, data, host):
        if self.module is None:
            return
        if self.refusal is None:
            os.write(self.module, data)
            return
        frames, self.pending = split_frames(self.pending + data)
        opcode, code, remaining = self.refusal
        for frame in frames:
            if frame[6] == PID_COMMAND and frame[9] == opcode and remaining != 0:
                os.write(host, acknowledge(frame[2:6], code))
                if remaining is not None:
                    remaining -= 1
                    self.refusal[2] = remaining
            else:
                os.write(self.module, frame)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    link, control = sys.argv[1], sys.argv[2]
    host, line = os.openpty()
    # Holding the line's own side keeps the host's side usable whoever closes it.
    tty.setraw(line)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(line), link)
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    signal.signal(signal.SIGINT, lambda *_: running.__setitem__(0, False))
    relay = Relay(control, host)
    try:
        while running[0]:
            relay.read_control()
            sources = [host] + ([relay.module] if relay.module is not None else [])
            try:
                ready, _, _ = select.select(sources, [], [], POLL_SECONDS)
            except InterruptedError:
                continue
            if host in ready:
                try:
                    relay.from_host(os.read(host, 4096), host)
                except OSError:
                    pass
            if relay.module is not None and relay.module in ready:
                try:
                    data = os.read(relay.module, 4096)
                except OSError:
                    data = b""
                if data:
                    os.write(host, data)
                else:
                    relay.close_module()  # hung up: the simulator stopped
    finally:
        os.unlink(link)
    return 0


if __name__ == "__main__":
    sys.exit(main())

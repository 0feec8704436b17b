"""The header's constants as enums, and the few module codes and limits the API names."""

from __future__ import annotations

import enum


class LinkType(enum.IntEnum):
    """How a module is reached (the header's DEVICE_ values)."""

    USB = 0  # the maker's USB driver
    COM = 1  # a serial port
    UDISK = 2  # a USB mass-storage module


class PacketId(enum.IntEnum):
    """Packet identifiers (PID_)."""

    COMMAND = 0x01
    DATA = 0x02
    ACK = 0x07
    END_DATA = 0x08


class Status(enum.IntEnum):
    """The library's own statuses (MORVEX_OK and MORVEX_ERR_)."""

    OK = 0
    SEND = -1
    RECEIVE = -2
    IDENTIFIER = -3
    ARGUMENT = -4
    SECURITY_LEVEL = -5
    FILE_CREATE = -6
    FILE_MISSING = -7
    FILE_SIZE = -8
    MEMORY = -9


class Confirmation(enum.IntEnum):
    """Confirmation codes of the module that the package names.

    Three are answers, not failures: NO_FINGER (a capture returns False), NO_MATCH
    (:meth:`~morvex.Module.match` returns None) and NOT_FOUND (a search returns None).
    The others are refusals, raised as :class:`~morvex.ModuleError` whose ``code`` they
    are named for: WRONG_PASSWORD (:meth:`~morvex.Module.verify_password`),
    INVALID_REGISTER (:meth:`~morvex.Module.write_register`) and NO_SUCH_PAGE (a notepad
    page the module does not have).
    """

    NO_FINGER = 0x02
    NO_MATCH = 0x08
    NOT_FOUND = 0x09
    WRONG_PASSWORD = 0x13
    INVALID_REGISTER = 0x1A
    NO_SUCH_PAGE = 0x1C


class Register(enum.IntEnum):
    """Module registers written by KelWriteReg."""

    BAUD_MULTIPLIER = 4
    SECURITY_LEVEL = 5
    PACKET_SIZE = 6


#: Data packet sizes of the serial link by their code (32 << code).
PACKET_SIZES = {32: 0, 64: 1, 128: 2, 256: 3}
BAUD_UNIT = 9600  # the serial speed is a multiple of this
SERIAL_PORTS = range(1, 17)  # COM1..COM16
ANY_ADDRESS = 0xFFFFFFFF  # reaches any module
TEMPLATE_CAPACITY = 2048  # the most a serial template upload stores
PAGE_BYTES = 32  # notepad pages, index-table pages, the mark
INFO_PAGE_BYTES = 512
RANDOM_BYTES = 346  # the most KelGetRandomData writes
IMAGE_LIMIT = 92160  # the largest image the transfers move

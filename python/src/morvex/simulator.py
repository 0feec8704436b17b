"""Running the virtual module ``morvex-sim`` (POSIX): one process serving a pseudo-terminal.

    with Simulator(finger=1) as sim, sim.open() as module:
        module.capture()
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence

from .constants import BAUD_UNIT
from .module import Module, Password, password_bytes
from .opening import open_serial

PROGRAM_NAME = "morvex-sim"
PROGRAM_VARIABLE = "MORVEX_SIM"
FAULTS = ("none", "no-answer", "bad-checksum", "wrong-identifier", "garbage", "stop-mid-frame",
          "refuse")
START_SECONDS = 10.0
STOP_SECONDS = 5.0
POLL_SECONDS = 0.01


def _runnable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_program(explicit: Optional[str] = None) -> str:
    """morvex-sim: explicit, MORVEX_SIM, beside MORVEX_LIBRARY, then PATH. An explicit
    choice that is not there is final: FileNotFoundError naming it."""
    tried: List[str] = []
    choices = (("given", explicit), (PROGRAM_VARIABLE, os.environ.get(PROGRAM_VARIABLE)))
    for where, chosen in choices:
        if chosen:
            if not _runnable(chosen):
                raise FileNotFoundError(f"{PROGRAM_NAME} not found: {where} {chosen} is no program")
            return chosen
    tried.append(f"{PROGRAM_VARIABLE}: not set")
    library = os.environ.get("MORVEX_LIBRARY")
    if library:
        beside = Path(library).resolve().parent / PROGRAM_NAME
        if _runnable(str(beside)):
            return str(beside)
        tried.append(f"beside MORVEX_LIBRARY: {beside}")
    on_path = shutil.which(PROGRAM_NAME)
    if on_path:
        return on_path
    tried.append("PATH")
    raise FileNotFoundError(f"{PROGRAM_NAME} not found; tried: {', '.join(tried)}")


def _hex_word(value: int) -> str:
    return f"{value:08X}"


def _decimal(value: int) -> str:
    return str(int(value))


#: Every option of ``morvex-sim --help`` but the help and the version, as
#: (parameter, option, how the value is written; None for a flag).
OPTIONS: "tuple[tuple[str, str, Optional[Callable[[Any], str]]], ...]" = (
    ("link", "--link", os.fspath),
    ("finger_file", "--finger-file", os.fspath),
    ("firmware_file", "--firmware-file", os.fspath),
    ("fault", "--fault", str),
    ("refuse", "--refuse", _decimal),
    ("fault_count", "--fault-count", _decimal),
    ("fault_skip", "--fault-skip", _decimal),
    ("fault_every", "--fault-every", _decimal),
    ("password", "--password", lambda password: password_bytes(password).hex()),
    ("address", "--address", _hex_word),
    ("seed", "--seed", _decimal),
    ("pace", "--pace", None),
    ("receive_buffer", "--receive-buffer", _decimal),
    ("baud", "--baud", lambda baud: str(baud // BAUD_UNIT)),
    ("follow_parent", "--follow-parent", None),
    ("log", "--log", os.fspath),
    ("state", "--state", os.fspath),
    ("library_size", "--library-size", _decimal),
    ("finger_delay", "--finger-delay", _decimal),
    ("finger_stays", "--finger-stays", None),
    ("module_wait", "--module-wait", _decimal),
)


class Simulator:
    """One morvex-sim process. ``path`` is its serial line; :meth:`open` opens a Module on it.

    Every option of ``morvex-sim --help`` is a keyword (dashes as underscores):
    finger: the finger on the sensor (0: none); change it at any time with :attr:`finger`.
    finger_file: the file morvex-sim reads the finger from (default: one of its own).
    password: the module's password (then :meth:`open` verifies it).
    library_size: the number of template slots. address: the module's address.
    fault: one of FAULTS; refuse: a confirmation code to refuse with; fault_count,
    fault_skip, fault_every: which answers get it. pace: bytes take their wire time;
    receive_buffer: how many of the host's bytes a paced module takes ahead of the line.
    finger_delay: ms until a lifted finger comes back; finger_stays: never lifted;
    module_wait: ms the module's own procedures wait for a finger.
    firmware_file: where each firmware image that arrived whole is written.
    link: a symbolic link to the line. seed, baud (the module's speed in bit/s), state and
    log files: as morvex-sim. follow_parent (on by default): morvex-sim stops when this
    process ends, however it ends (SIGKILL too). extra_args: more arguments, unchanged.
    """

    def __init__(
        self,
        finger: int = 0,
        finger_file: "Optional[str | os.PathLike[str]]" = None,
        password: Optional[Password] = None,
        library_size: Optional[int] = None,
        fault: Optional[str] = None,
        refuse: Optional[int] = None,
        fault_count: Optional[int] = None,
        fault_skip: Optional[int] = None,
        fault_every: Optional[int] = None,
        pace: bool = False,
        address: Optional[int] = None,
        seed: Optional[int] = None,
        baud: Optional[int] = None,
        finger_delay: Optional[int] = None,
        finger_stays: bool = False,
        state: "Optional[str | os.PathLike[str]]" = None,
        log: "Optional[str | os.PathLike[str]]" = None,
        firmware_file: "Optional[str | os.PathLike[str]]" = None,
        link: "Optional[str | os.PathLike[str]]" = None,
        receive_buffer: Optional[int] = None,
        module_wait: Optional[int] = None,
        follow_parent: bool = True,
        extra_args: Sequence[str] = (),
        program: Optional[str] = None,
    ) -> None:
        if fault is not None and fault not in FAULTS:
            raise ValueError(f"fault must be one of {FAULTS}")
        if baud is not None and (baud % BAUD_UNIT or not 1 <= baud // BAUD_UNIT <= 12):
            raise ValueError(f"baud must be 9600 x 1..12, not {baud}")
        self.password = password
        self.address = address
        self.baud = baud
        self._finger = finger
        self._own_finger_file = finger_file is None
        self._finger_file = None if finger_file is None else Path(finger_file)
        self._options: Dict[str, Any] = dict(
            library_size=library_size, fault=fault, refuse=refuse, fault_count=fault_count,
            fault_skip=fault_skip, fault_every=fault_every, pace=pace, seed=seed,
            finger_delay=finger_delay, finger_stays=finger_stays, state=state, log=log,
            firmware_file=firmware_file, link=link, receive_buffer=receive_buffer,
            module_wait=module_wait, follow_parent=follow_parent,
        )
        self._extra_args = list(extra_args)
        self._program = program
        self._process: Optional[subprocess.Popen] = None
        self._directory: Optional[str] = None
        self.path = ""

    # ---- the finger --------------------------------------------------------------------------

    @property
    def finger(self) -> int:
        """The finger on the sensor (0: none); setting it takes effect at the host's next
        bytes."""
        return self._finger

    @finger.setter
    def finger(self, finger: int) -> None:
        if finger < 0:
            raise ValueError("a finger is 0 or more")
        self._finger = finger
        if self._finger_file is not None:
            # Whole or not at all: morvex-sim may read the file at any moment.
            partial = self._finger_file.with_name(self._finger_file.name + ".new")
            partial.write_text(f"{finger}\n")
            os.replace(partial, self._finger_file)

    # ---- the process -------------------------------------------------------------------------

    def arguments(self) -> List[str]:
        """The command line, without the program."""
        values = dict(self._options, finger_file=self._finger_file, password=self.password,
                      address=self.address, baud=self.baud)
        args = ["--finger", str(self._finger)]
        for key, option, written in OPTIONS:
            value = values[key]
            if written is None:
                args += [option] if value else []
            elif value is not None:
                args += [option, written(value)]
        return args + self._extra_args

    def start(self, timeout: float = START_SECONDS) -> "Simulator":
        """Starts morvex-sim and waits until it names its line."""
        if self._process is not None:
            raise RuntimeError("the simulator is running")
        program = find_program(self._program)
        self._directory = tempfile.mkdtemp(prefix="morvex-sim-")
        if self._own_finger_file:
            self._finger_file = Path(self._directory) / "finger"
        self.finger = self._finger
        out_path = Path(self._directory) / "stdout"
        err_path = Path(self._directory) / "stderr"
        try:
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                # Files, not pipes: nobody has to keep reading them while the tests run.
                self._process = subprocess.Popen(
                    [program, *self.arguments()], stdin=subprocess.DEVNULL, stdout=out, stderr=err
                )
        except OSError:
            self.stop()
            raise
        deadline = time.monotonic() + timeout
        while True:
            line = out_path.read_text(errors="replace")
            if line.endswith("\n"):
                self.path = line.splitlines()[0].strip()
                return self
            if self._process.poll() is not None or time.monotonic() > deadline:
                message = err_path.read_text(errors="replace").strip()
                self.stop()
                raise RuntimeError(f"{PROGRAM_NAME} did not start: {message or 'no line named'}")
            time.sleep(POLL_SECONDS)

    def stop(self) -> None:
        """Stops morvex-sim (SIGTERM, then SIGKILL) and removes its files; safe to repeat."""
        process, self._process = self._process, None
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self._directory is not None:
            shutil.rmtree(self._directory, ignore_errors=True)
            self._directory = None
            if self._own_finger_file:
                self._finger_file = None

    @property
    def running(self) -> bool:
        """True while the morvex-sim process runs."""
        return self._process is not None and self._process.poll() is None

    @property
    def pid(self) -> Optional[int]:
        """The process ID of morvex-sim (None before :meth:`start`)."""
        return None if self._process is None else self._process.pid

    def stderr(self) -> str:
        """What morvex-sim has written to its standard error so far."""
        if self._directory is None:
            return ""
        return (Path(self._directory) / "stderr").read_text(errors="replace")

    def open(self, **options: Any) -> Module:
        """A Module opened on the line (with the simulator's password, speed and address)."""
        if self.password is not None:
            options.setdefault("password", self.password)
        if self.baud is not None:
            options.setdefault("baud", self.baud)
        if self.address is not None:
            options.setdefault("address", self.address)
        return open_serial(self.path, **options)

    def __enter__(self) -> "Simulator":
        return self.start() if self._process is None else self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<morvex.Simulator {self.path or 'not started'}>"

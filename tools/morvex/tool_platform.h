// What the tool needs from the operating system; one implementation per system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace morvex::cli {

// Takes the terminal's character set from the environment (LC_ALL, LC_CTYPE, LANG).
void PrepareTerminal();

// A status text (code page 936 bytes, zero-terminated) in the terminal's character set,
// zero-terminated within `size` bytes; what cannot be shown becomes '?'.
void StatusTextForTerminal(const char* gbk, char* out, size_t size);
// The same in UTF-8, whatever the terminal's character set.
void StatusTextToUtf8(const char* gbk, char* out, size_t size);

// Why `path` cannot be read as a file ("No such file or directory", "Is a directory",
// "Permission denied", ...), or "" when it looks readable.
std::string WhyNotReadable(const std::string& path);
// Why `path` cannot be created or replaced as a file, or "" when it looks writable.
std::string WhyNotWritable(const std::string& path);
// Bytes pass through `stream` unchanged (no line-end translation).
void SetBinaryMode(std::FILE* stream);

void PauseMs(int milliseconds);
long long MonotonicMs();
// Whether standard error was a terminal when the tool started (it may be a relay later).
bool StderrIsTerminal();
// With the library's trace on: on a terminal whose character set shows neither its code page
// 936 bytes nor the UTF-8 it makes for a UTF-8 locale, standard error passes through a
// converter from here on. Elsewhere nothing changes.
void RelayTraceForTerminal();
bool StdinIsTerminal();

// The progress argument of the library's downloads that calls `show` with each position, on
// the calling thread; null when it cannot be made.
using ShowProgress = void (*)(int position);
void* ProgressArgument(ShowProgress show);

// The device the library opens for COM port `port`.
std::string SerialDeviceOf(int port);
// Makes COM port `port` lead to `device`; false (after a message) when that cannot be.
bool UseSerialDevice(int port, const std::string& device);
// Why `device` cannot be opened as a serial port, in a few words ("no such file", "not a
// serial device", "busy: another program has it open", "no permission"), or "" when it
// looks openable.
std::string WhyNotOpenable(const std::string& device);

// The clock of a finger wait: on a terminal, `prompt` with the seconds left, redrawn every
// second on stderr (elsewhere the prompt once). If the wait is still going `graceSeconds`
// after the time is up (a library call that does not return), it prints `giveUp` on stderr
// and `giveUpJson` (unless empty) on stdout and ends the process with `exitCode`.
void StartFingerClock(const char* prompt, int seconds, int graceSeconds, const char* giveUp,
                      const char* giveUpJson, int exitCode);
// Stops the clock and clears its line.
void StopFingerClock();

// Ctrl-C. Until ArmInterrupts a press ends the process at once (exit 130). Once armed, the
// first press only writes `first` to stderr and makes InterruptPending true, so the module's
// current call can end; a second press writes `second` and ends the process at once.
void CatchInterrupts();
void ArmInterrupts(const char* first, const char* second);
bool InterruptPending();

// Before a serial line is opened: while bytes keep arriving on `device` (a module still
// sending for an abandoned call), waits until it has been quiet for `quietMs`, and for at
// least `busyMs` (a module that may still answer), at most `longestMs`; `notice` goes to
// stderr when the first byte arrives. The milliseconds waited for bytes to stop (0 when no
// byte came), or -1 when it was still busy at the end.
long long WaitForQuietLine(const std::string& device, int bitsPerSecond, int quietMs, int longestMs,
                           int busyMs, const char* notice);

// The file of the line note (line_note.h) for `device`, in a folder of this user's alone; ""
// where there is none.
std::string LineNotePath(const std::string& device);
// The note's text ("" when there is none), removing the file.
std::string TakeLineNote(const std::string& path);
// Milliseconds since 1970, the same in every process (unlike MonotonicMs across a reboot).
long long WallClockMs();

// Whether the system has serial port COM<portNumber> (on Linux the device the library would
// open for it). Does not change the port's settings.
bool SerialPortExists(int portNumber);

}  // namespace morvex::cli

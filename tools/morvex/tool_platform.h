// What the tool needs from the operating system; one implementation per system.
#pragma once

#include <cstddef>
#include <string>

namespace morvex::cli {

// Takes the terminal's character set from the environment (LC_ALL, LC_CTYPE, LANG).
void PrepareTerminal();

// A status text (code page 936 bytes, zero-terminated) in the terminal's character set,
// zero-terminated within `size` bytes; what cannot be shown becomes '?'.
void StatusTextForTerminal(const char* gbk, char* out, size_t size);

void PauseMs(int milliseconds);
long long MonotonicMs();
bool StderrIsTerminal();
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
// after the time is up (a library call that does not return), it prints `giveUp` and ends
// the process with `exitCode`.
void StartFingerClock(const char* prompt, int seconds, int graceSeconds, const char* giveUp,
                      int exitCode);
// Stops the clock and clears its line.
void StopFingerClock();

// Whether the system has serial port COM<portNumber> (on Linux the device the library would
// open for it). Does not change the port's settings.
bool SerialPortExists(int portNumber);

}  // namespace morvex::cli

// System calls made by this process's own code, counted at their libc entry points: the
// benchmark program defines read, write, poll, ioctl, tcflush and the like itself, so calls
// from the library (linked in statically) and from the hand-written exchange land there first.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Zeroes the count and counts from now on.
void SyscallCountStart(void);
// Stops counting; the calls made since the start.
unsigned long SyscallCountStop(void);

#ifdef __cplusplus
}
#endif

// Pass-through definitions of the libc calls that the serial code may make on a tty, each
// counted while counting is on. The real call is found once with dlsym(RTLD_NEXT).
#define _GNU_SOURCE
#include "syscall_count.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static volatile int gCounting;
static volatile unsigned long gCount;

void SyscallCountStart(void) {
  // Zeroed before the flag goes up, so a new run starts from 0 whatever the last one left.
  gCount = 0;
  gCounting = 1;
}

unsigned long SyscallCountStop(void) {
  gCounting = 0;
  return gCount;
}

static void Count(void) {
  // Callers count before making the real call, so a call that fails or is interrupted counts as
  // one too.
  if (gCounting) ++gCount;
}

// Each wrapper keeps its own static pointer, looked up on its first call only. RTLD_NEXT finds the
// next definition after this program's own; a plain call by name would re-enter the wrapper and
// recurse without end. The memcpy moves the address over because ISO C defines no conversion from
// void* to a function pointer.
#define REAL(name)                         \
  static __typeof__(&name) real;           \
  if (real == NULL) {                      \
    void* found = dlsym(RTLD_NEXT, #name); \
    memcpy(&real, &found, sizeof real);    \
  }

ssize_t read(int fd, void* buffer, size_t length) {
  REAL(read)
  Count();
  return real(fd, buffer, length);
}

ssize_t write(int fd, const void* buffer, size_t length) {
  REAL(write)
  Count();
  return real(fd, buffer, length);
}

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  REAL(poll)
  Count();
  return real(fds, count, timeoutMs);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  REAL(ppoll)
  Count();
  return real(fds, count, timeout, mask);
}

int ioctl(int fd, unsigned long request, ...) {
  REAL(ioctl)
  va_list arguments;
  va_start(arguments, request);
  // ioctl is variadic, so its third argument has to be fetched before it can be passed on; it is
  // taken as one pointer whatever the request.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  Count();
  return real(fd, request, argument);
}

int tcflush(int fd, int queue) {
  REAL(tcflush)
  Count();
  return real(fd, queue);
}

int tcdrain(int fd) {
  REAL(tcdrain)
  Count();
  return real(fd);
}

int tcgetattr(int fd, struct termios* tio) {
  REAL(tcgetattr)
  Count();
  return real(fd, tio);
}

int tcsetattr(int fd, int when, const struct termios* tio) {
  REAL(tcsetattr)
  Count();
  return real(fd, when, tio);
}

// A pause counts as one call, however long it lasts.
int nanosleep(const struct timespec* wanted, struct timespec* left) {
  REAL(nanosleep)
  Count();
  return real(wanted, left);
}

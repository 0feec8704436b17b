/* A C caller of the installed library, built by scripts/test against the installed header and
 * the pkg-config file (and, for Windows, against the import library). It opens the module on
 * the first serial port, and reports what happened. */
#include <stdio.h>

#include "MorvexAPIEx.h"

int main(void) {
  MorvexHandle handle = NULL;
  int status = KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0); /* COM1, 57600 bit/s, 128 */
  if (status != MORVEX_OK) {
    printf("no module on COM1 (status %d)\n", status);
    return 0;
  }
  printf("module open on COM1\n");
  KelCloseDeviceEx(handle);
  return 0;
}

/* A Windows caller as Microsoft's compiler builds one: every call goes through the __stdcall
 * decorated name (_KelOpenDeviceEx@24; in a 64-bit build the plain name, x64 having one
 * calling convention) and the program is linked against MorvexAPIEx.lib alone. It takes the
 * address of every export, so loading it resolves all of them by their plain names; then it
 * makes calls that need no module and, given a port number, talks to the module there.
 *   stdcall_caller.exe [PORT]     exit status 0 when every call answered as expected */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MorvexAPIEx.h"

typedef void (*AnyFunction)(void);

#define MORVEX_EXPORT_ENTRY(name) {#name, (AnyFunction)&name},
static const struct {
  const char* name;
  AnyFunction address;
} kExports[] = {
#include "MorvexAPIEx-exports.inc"
};
#undef MORVEX_EXPORT_ENTRY

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

static void call_without_module(void) {
  int width = 0, height = 0, size = 0, length = 0;
  const char* text = KelErr2Str(MORVEX_ERR_RECEIVE);
  expect(text != NULL && strlen(text) > 0, "KelErr2Str gives a text");
  expect(KelGetImgSize(&width, &height, &size) == 0, "KelGetImgSize answers 0");
  expect(width == 256 && height == 288 && size == 73728, "the default image size");
  expect(KelSetCharLen(1024) == 0 && KelGetCharLen(&length) == 0 && length == 1024,
         "KelSetCharLen then KelGetCharLen");
  KelSetCharLen(512);
  expect(KelCloseDeviceEx(NULL) == 1, "KelCloseDeviceEx(NULL) answers 1");
  expect(Daru_CloseDevice(MORVEX_NO_HANDLE) == 1, "Daru_CloseDevice(no handle) answers 1");
  expect(KelTestPro(NULL, 0) == 0, "KelTestPro without a progress bar");
}

static void call_module(int port) {
  MorvexHandle handle = NULL;
  unsigned char table[16];
  int templates = -1;
  if (KelOpenDeviceEx(&handle, DEVICE_COM, port, 6, 2, 0) != 0) {
    expect(0, "KelOpenDeviceEx of the port");
    return;
  }
  expect(KelTemplateNum(handle, 0xFFFFFFFF, &templates) == 0 && templates >= 0, "KelTemplateNum");
  expect(KelReadParTable(handle, 0xFFFFFFFF, table) == 0, "KelReadParTable");
  expect(KelCloseDeviceEx(handle) == 0, "KelCloseDeviceEx");
  printf("COM%d: the module holds %d templates\n", port, templates);
}

int main(int argc, char** argv) {
  size_t count = sizeof kExports / sizeof kExports[0];
  size_t i;
  for (i = 0; i < count; ++i)
    expect(kExports[i].address != NULL, kExports[i].name);
  printf("%u exports resolved through the import library\n", (unsigned)count);
  call_without_module();
  if (argc > 1) call_module(atoi(argv[1]));
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

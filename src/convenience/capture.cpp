// Capture and enrolment for simple callers: fixed sequences of module commands around a wait
// for a finger that another thread can cancel.
#include <cstdint>

#include "MorvexAPIEx.h"
#include "os/platform.h"
#include "settings/library_settings.h"

namespace {

constexpr unsigned int kAnyModule = 0xFFFFFFFF;
constexpr int kNoFinger = 2;
// The module's code for a failed capture stands for a cancelled one.
constexpr int kCancelled = 3;
constexpr uint32_t kPollIntervalMs = 100;
// Time for the finger to be lifted and placed again between the two captures of an enrolment.
constexpr uint32_t kBetweenCapturesMs = 1000;
constexpr int kFirstBuffer = 1;
constexpr int kSecondBuffer = 2;

// Light on, then captures until the module sees a finger or answers otherwise. False when a
// cancel came during the wait; the light is left on then.
bool WaitForFinger(MorvexHandle handle) {
  KelOpenLED(handle, kAnyModule);
  auto& cancel = morvex::Settings().cancel;
  cancel = 0;
  while (KelGetImageFree(handle, kAnyModule) == kNoFinger) {
    if (cancel != 0) return false;
    morvex::os::Current().clock->SleepMs(kPollIntervalMs);
  }
  // Any other answer ends the wait; what follows fails or succeeds by itself.
  return true;
}

// A capture into feature buffer `bufferId`, light off afterwards. The status of the feature
// extraction, or kCancelled.
int CaptureFeatures(MorvexHandle handle, int bufferId) {
  if (!WaitForFinger(handle)) return kCancelled;
  const int status = KelGenChar(handle, kAnyModule, bufferId);
  KelCloseLED(handle, kAnyModule);
  return status;
}

}  // namespace

extern "C" int MORVEX_CALL Daru_Capture(MorvexHandle handle, unsigned char* image,
                                        int* imageLength) {
  // Checked before the light goes on: the upload would refuse them after a capture.
  if (image == nullptr || imageLength == nullptr) return MORVEX_ERR_SEND;
  if (!WaitForFinger(handle)) return kCancelled;
  const int status = KelUpImage(handle, kAnyModule, image, imageLength);
  KelCloseLED(handle, kAnyModule);
  return status;
}

extern "C" int MORVEX_CALL Daru_GenChar(MorvexHandle handle, unsigned char* templateBuffer,
                                        int* templateLength) {
  int status = CaptureFeatures(handle, kFirstBuffer);
  if (status != MORVEX_OK) return status;
  morvex::os::Current().clock->SleepMs(kBetweenCapturesMs);
  status = CaptureFeatures(handle, kSecondBuffer);
  if (status != MORVEX_OK) return status;
  status = KelRegModule(handle, kAnyModule);
  if (status != MORVEX_OK) return status;
  return KelUpChar(handle, kAnyModule, kFirstBuffer, templateBuffer, templateLength);
}

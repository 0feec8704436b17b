// Capturing an image and turning it into a feature file.
#include "commands/command_cycle.h"
#include "settings/library_settings.h"

namespace {

// A whole raw image: 256 by 288 pixels, one byte each.
constexpr int kRawImageByteSize = 0x12000;

}  // namespace

using namespace morvex::command;

extern "C" int MORVEX_CALL KelGetImage(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kGetImage);
}

extern "C" int MORVEX_CALL KelGetImage_Enroll(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kGetImageEnroll);
}

extern "C" int MORVEX_CALL KelGetImageFree(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kGetImageFree);
}

extern "C" int MORVEX_CALL KelGetRawImage(MorvexHandle handle, unsigned int nAddr) {
  // The next image upload moves a whole raw image, whatever this command's outcome.
  morvex::Settings().imageByteSize = kRawImageByteSize;
  return RunPlain(handle, nAddr, kGetRawImage);
}

extern "C" int MORVEX_CALL KelGenChar(MorvexHandle handle, unsigned int nAddr, int bufferId) {
  Parameters parameters{};
  AddByte(&parameters, bufferId);
  return RunPlain(handle, nAddr, kGenChar, parameters);
}

extern "C" int MORVEX_CALL KelGenBinImage(MorvexHandle handle, unsigned int nAddr, int value) {
  Parameters parameters{};
  AddByte(&parameters, value);
  return RunPlain(handle, nAddr, kGenBinImage, parameters);
}

// KelTestPro: walks the caller's progress bar from 0 to 100 without a module.
#include <algorithm>

#include "firmware/firmware_download.h"

namespace morvex::firmware {
namespace {

constexpr int kStep = 5;

}  // namespace
}  // namespace morvex::firmware

extern "C" int MORVEX_CALL KelTestPro(void* progress, int delay) {
  using namespace morvex::firmware;
  if (progress == nullptr) return MORVEX_OK;
  // A negative delay would be a wait of weeks as an unsigned count.
  const auto pause = static_cast<uint32_t>(std::max(delay, 0));
  ReportProgress(progress, 0);
  for (int position = 0; position <= kFullProgress; position += kStep) {
    ReportProgress(progress, position);
    Pause(pause);
  }
  return MORVEX_OK;
}

#include "MorvexAPIEx.h"
#include "settings/library_settings.h"

// Made from another thread: the capture wait reads the flag after every no-finger answer.
extern "C" int MORVEX_CALL Daru_Cancel(int /*ignored*/) {
  morvex::Settings().cancel = 1;
  return MORVEX_OK;
}

#include "link_open.h"

namespace morvex::cli {

// Drives and disk interfaces need no rights of their own beyond what the system gives.
void HintDiskAccess() {}

}  // namespace morvex::cli

// The module as a USB mass-storage unit: its answers to the three vendor SCSI commands
// (0x87 identification, 0x86 write, 0x85 read). Any other command, or one whose data
// direction does not fit, fails as a request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virtual_module.h"

namespace morvex::sim {

struct ScsiAnswer {
  bool ok = false;
  uint32_t transferred = 0;  // bytes moved to or from the host's buffer
};

// One request: `cdb` holds at least one byte, `buffer` `length` bytes; `dataIn` true for a
// transfer to the host.
ScsiAnswer AnswerScsi(VirtualModule& module, const uint8_t* cdb, bool dataIn, uint8_t* buffer,
                      uint32_t length);

}  // namespace morvex::sim

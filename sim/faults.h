// Fault injection on the module's answers (see FaultPlan).
#pragma once

#include <cstdint>
#include <vector>

#include "firmware.h"

namespace morvex::sim {

// Before a command runs: true when the plan drops it (reply left empty) or refuses it
// (reply holds the refusal); the command is then not carried out.
bool FaultPreemptsCommand(FaultPlan* plan, Reply* reply);

// Frames each packet for `address` and commits the plan on those it applies to. One entry
// per packet sent (a dropped packet sends nothing; a stop in mid-frame ends the list).
std::vector<Bytes> FramePackets(FaultPlan* plan, uint32_t address,
                                const std::vector<OutPacket>& packets);

}  // namespace morvex::sim

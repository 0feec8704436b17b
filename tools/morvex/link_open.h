// Opening the module that the global options name: a link and an index, or --link auto.
#pragma once

#include <cstddef>

#include "MorvexAPIEx.h"
#include "options.h"

namespace morvex::cli {

// Opens the module; 0 or the open's status. *passwordProved is true when the open itself
// verified the password (--link auto with --password).
int OpenModule(const Options& options, MorvexHandle* handle, bool* passwordProved);

// What the failed open was, for the failure message.
void DescribeOpen(const Options& options, char* what, size_t size);

// "mass-storage modules: N" for the device list, with the access hint when N is 0.
void PrintMassStorageModules();

// When nothing was found on the mass-storage link: says how to get access if a USB disk is
// there that this user may not open. Nothing elsewhere.
void HintDiskAccess();

}  // namespace morvex::cli

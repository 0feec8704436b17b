// What an administrator runs by hand: what the service keeps, per module, and forgetting a
// user's prints (records and templates). They read the modules themselves, so the module
// part needs the service stopped; the records are read either way.
#pragma once

#include <string>

#include "service_config.h"

namespace morvexd {

// `morvexd --list`: for each module its identifier, each user, finger and slot, pending
// deletes, and the module's slots that no record names. Exit status.
int ListModules(const ServiceConfig& config);

// `morvexd --forget USER`: drops USER's records of every module and deletes the templates;
// those a module cannot delete now stay pending for the service. Exit status.
int ForgetUser(const ServiceConfig& config, const std::string& user);

}  // namespace morvexd

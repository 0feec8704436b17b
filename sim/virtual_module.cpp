#include "virtual_module.h"

// Placeholder so the tree builds until the firmware lands.
#include "virtual_module.h"

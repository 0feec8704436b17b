// placeholder, replaced by the virtual module
#pragma once

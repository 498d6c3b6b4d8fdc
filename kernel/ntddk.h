// The wider kernel API header of the driver kit; here it is the same API as wdm.h.
#pragma once

#include "kernel/wdm.h"

// Where a view's redirect goes: the file, its format and its split rule. The
// session parameters carry one per view, and each view keeps the last one used.
#pragma once

#include "app/session_params.h"

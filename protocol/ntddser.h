// TODO(issue 17): the serial control codes and structures move here; until then
// this name forwards to where they are today.
#pragma once

#include "kernel/ntddser.h"

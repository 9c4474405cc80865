#pragma once

// Against the direction: low may not use high.
#include "base/high/high.h"

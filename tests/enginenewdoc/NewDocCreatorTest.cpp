#include "FinishTestUtil.h"

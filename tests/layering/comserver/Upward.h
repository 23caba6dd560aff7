// Fixture of the layering check: a lower folder including a higher one.
#pragma once
#include "dataserver/Pool.h"
#include "foundation/core/Base.h"

// Fixture of the layering check: a higher folder including lower ones, which is allowed.
#pragma once
#include "comserver/Upward.h"
#include "foundation/core/Base.h"

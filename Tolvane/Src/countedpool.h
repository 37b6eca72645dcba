#pragma once
// The module's name for the one counted pool of background work (foundation/CountedPool.h).

#include <foundation/CountedPool.h>

namespace Tolvane {

using Foundation::CCountedPool;

}  // namespace Tolvane

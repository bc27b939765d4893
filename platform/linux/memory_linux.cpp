#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void releaseFreeHeapMemory()
{
    // glibc trims every arena, the worker threads' included.
    malloc_trim(0);
}

} // namespace platform

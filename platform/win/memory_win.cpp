#include "platform/memory.h"

#include <windows.h>

#include <malloc.h>

namespace platform {

void releaseFreeHeapMemory()
{
    // The C runtime's heap first, then the process heap it sits on.
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

} // namespace platform

#pragma once
// The process heap. Plain C++; see platform/linux/.

namespace platform {

// Hands memory the heap holds free back to the system. A run that needed a
// lot once (OCR on a large picture) otherwise keeps it resident for good.
void releaseFreeHeapMemory();

} // namespace platform

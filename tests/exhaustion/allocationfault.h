#ifndef ALLOCATIONFAULT_H
#define ALLOCATIONFAULT_H

#include <cstddef>

// Makes one heap allocation of this process fail, from any library: malloc, calloc and
// realloc are replaced (operator new allocates through malloc).  Where the replacement
// is not possible, available() says so.
namespace AllocationFault {

bool available();
// The allocation `index` allocations from now (0: the next one) returns null.
void arm(long index);
// Stops counting; true when the armed allocation was reached and failed.
bool disarm();
// Bytes the allocator has handed out and not had back.
std::size_t bytesInUse();

} // namespace AllocationFault

#endif // ALLOCATIONFAULT_H

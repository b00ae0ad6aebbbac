#pragma once

#include <cstdint>

// The mandatory integrity level of the current process (the last
// sub-authority of its token's integrity label), as Windows reports it.
namespace platform {

constexpr uint32_t SECURITY_MANDATORY_LOW_RID = 0x1000;
constexpr uint32_t SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
constexpr uint32_t SECURITY_MANDATORY_HIGH_RID = 0x3000;

// False when the level cannot be read (`*rid` untouched). This platform has
// no integrity levels: every process runs at the medium level, the level of
// an ordinary user's programs.
bool processIntegrityLevel(uint32_t* rid);

} // namespace platform

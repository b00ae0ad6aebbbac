/*
 * Reports the medium level for every process; fails only on a null pointer.
 */
#include "platform/integritylevel.h"

namespace platform {

bool processIntegrityLevel(uint32_t* rid)
{
    if (!rid)
        return false;
    *rid = SECURITY_MANDATORY_MEDIUM_RID;
    return true;
}

} // namespace platform

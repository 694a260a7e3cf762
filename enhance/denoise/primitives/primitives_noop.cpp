/*
 * Does nothing; an empty operation for callers that take one.
 */
#include "enhance/denoise/primitives/primitives_noop.h"

namespace enhance {

void primitives_noop() {}

}  // namespace enhance

/*
 * Constant results only; no state is read or written.
 */
#include "enhance/plane_utils.h"

namespace enhance {

int enhance_reserved_zero() { return 0; }
int enhance_reserved_one() { return 1; }
int enhance_reserved_one_b() { return 1; }

}  // namespace enhance

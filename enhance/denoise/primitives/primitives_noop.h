// The primitives' empty operation, kept for callers that take one.
#pragma once

namespace enhance {

void primitives_noop();

}  // namespace enhance

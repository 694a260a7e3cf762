// An idle conversion operation: it only waits, without using a processor,
// until it is cancelled. Nothing in the application queues it.
#pragma once

#include "app/convert/conversion_state.h"
#include "platform/operation_queue.h"

#include <memory>

namespace app {

class PercentTask final : public platform::Operation {
public:
    explicit PercentTask(std::shared_ptr<ConversionState> mainRef) : mainRef_(std::move(mainRef)) {}
    const std::shared_ptr<ConversionState>& mainRef() const { return mainRef_; }

protected:
    void main() override { waitUntilCancelled(); }

private:
    std::shared_ptr<ConversionState> mainRef_;
};

}  // namespace app

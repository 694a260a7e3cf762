/*
 * One process-wide atomic flag is the claim: tryBegin sets it only from false, end clears it, and
 * only a real change posts the activity notification.
 */
#include "app/convert/engine_activity.h"

#include <atomic>

#include "platform/notifications.h"

namespace app {
namespace {

std::atomic<bool> g_active{false};

void announce() { platform::NotificationCenter::defaultCenter().post(kEngineActivityChanged, QVariant()); }

}  // namespace

bool EngineActivity::tryBegin() {
  bool expected = false;
  if (!g_active.compare_exchange_strong(expected, true)) return false;
  announce();
  return true;
}

void EngineActivity::end() {
  if (g_active.exchange(false)) announce();
}

bool EngineActivity::isActive() { return g_active.load(); }

}  // namespace app

// The application starts at most one engine run at a time (a conversion or
// a merge): the engine's process-wide state belongs to one run, and a second
// panel must refuse to start rather than queue behind a run the user cannot see.
#pragma once

namespace app {

// Posted on the default notification center, on the thread that began or
// ended a run, whenever the activity changes; observers that touch widgets
// hop to the main thread.
inline constexpr const char* kEngineActivityChanged = "EngineActivityChanged";

class EngineActivity {
public:
  // Claims the engine for one run; false when a run is already active.
  static bool tryBegin();
  // Gives the claim back (from any thread).
  static void end();
  static bool isActive();
};

// Holds a claim for a scope; `owns()` says whether the claim succeeded.
class EngineRunClaim {
public:
  EngineRunClaim() : owns_(EngineActivity::tryBegin()) {}
  ~EngineRunClaim() { release(); }
  EngineRunClaim(const EngineRunClaim&) = delete;
  EngineRunClaim& operator=(const EngineRunClaim&) = delete;
  bool owns() const { return owns_; }
  void release() {
    if (owns_) EngineActivity::end();
    owns_ = false;
  }

private:
  bool owns_;
};

}  // namespace app

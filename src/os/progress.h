// Positions of a long download sent to what the caller gave as its progress target.
#pragma once

namespace morvex::os {

class Progress {
 public:
  virtual ~Progress() = default;
  // Shows `position` (0..100) on `target`, the caller's opaque progress argument, and returns
  // once the target has taken it. Does nothing for null or for a target the platform cannot
  // recognise (Windows: a window-framework object or window handle; POSIX: a MorvexProgress).
  // Never fails.
  virtual void SetPosition(void* target, int position) = 0;
};

}  // namespace morvex::os

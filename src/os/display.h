// Drawing a bitmap into a window the caller names, and the message boxes of that drawing.
#pragma once

namespace morvex::os {

class Display {
 public:
  virtual ~Display() = default;
};

}  // namespace morvex::os

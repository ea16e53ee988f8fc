// The warning sound the framework gives with some of its reports.
#pragma once

namespace plat {

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

// On a desktop the display's bell; without a display nothing sounds.
Beeper& GetBeeper();
void SetBeeperForTest(Beeper* beeper);

}  // namespace plat

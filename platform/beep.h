// The warning sound the framework gives with some of its reports.
#pragma once

namespace plat {

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;
};

// Without a GUI there is nothing to sound: the Linux form does nothing.
Beeper& GetBeeper();
void SetBeeperForTest(Beeper* beeper);

}  // namespace plat

// Counts the rings of the display's bell, as the X server reports them to a
// client of its own that asked for its notifications.
#pragma once

class BellWatch {
 public:
  BellWatch();
  ~BellWatch();
  BellWatch(const BellWatch&) = delete;
  BellWatch& operator=(const BellWatch&) = delete;

  bool ok() const { return ok_; }
  // The rings reported since the last call.
  int Rings();

 private:
  void* x_;  // the connection
  int event_base_ = 0;
  bool ok_ = false;
};

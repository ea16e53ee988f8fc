// The six motion gains as the page reads and sets them: "/get-sim-params"
// and "/set-sim-params".
#pragma once

#include <CivetServer.h>
#include <cstdint>

struct cJSON;

// The gains in the order of the replies (and of their JSON members).
enum class WebGain : uint8_t { AccX, AccY, AccZ, Pitch, Roll, Yaw };
constexpr uint32_t kWebGainCount = 6;
// "AccXGain", "AccYGain", "AccZGain", "PitchGain", "RollGain", "YawGain".
extern const char* const kWebGainNames[kWebGainCount];

// Where the gains live. The web layer does not know the application object:
// the application installs its motion record behind this at start-up.
class MotionGainStore {
 public:
  virtual ~MotionGainStore() = default;
  virtual float Gain(WebGain gain) = 0;
  virtual void SetGain(WebGain gain, float value) = 0;
  // Writes the record out; the outcome is not reported.
  virtual void Save() = 0;
};

// Installs the store (NULL removes it). Without one the gains read as 0.0
// and a set stores and saves nothing.
void SetMotionGainStore(MotionGainStore* store);

// The member `name` of `object` (exact, case-sensitive) as a 32-bit float: a
// number gives its value, a text the longest decimal number it begins with
// (0.0 when it begins with none). A missing member, any other type, a NULL
// object and every value that is not a finite float give 0.0.
float GetJsonNumber(const cJSON* object, const char* name);

class CGetSimParamsHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// Stores the gains of a percent-encoded JSON object and saves the record.
// The answer is {"result":-1} whatever happened.
class CSetSimParamsHandler : public CivetHandler {
 public:
  using CivetHandler::handlePost;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
};

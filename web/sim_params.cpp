#include "web/sim_params.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "Exec/exec_string.h"
#include "Exec/json_text.h"
#include "Exec/memory.h"
#include "web/http_reply.h"
#include "web/request_body.h"

const char* const kWebGainNames[kWebGainCount] = {"AccXGain",  "AccYGain", "AccZGain",
                                                  "PitchGain", "RollGain", "YawGain"};

namespace {

std::atomic<MotionGainStore*> g_store{nullptr};

// One set at a time stores its six gains and saves them, so the saved record
// always holds the gains of one request, never a mixture of two.
std::mutex g_set_lock;

// The longest decimal (or "0x" hexadecimal) number at the start of the text,
// after blanks and an optional sign, read in the "C" number format whatever
// the locale; 0.0 when the text does not begin with one.
double LeadingNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const char* digits = hex ? p + 2 : p;
  // Where no hexadecimal digits follow "0x", the number read is its "0".
  const double none = hex && negative ? -0.0 : 0.0;
  // from_chars takes a minus sign of its own; after the one sign already
  // read (or after "0x") a number can have none.
  if (*digits == '+' || *digits == '-') return none;
  const char* end = digits + std::strlen(digits);
  double value = 0.0;
  const std::from_chars_result r =
      std::from_chars(digits, end, value, hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return none;
  if (r.ec != std::errc()) value = 0.0;
  return negative ? -value : value;
}

float FiniteFloat(double value) {
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(value);
}

}  // namespace

void SetMotionGainStore(MotionGainStore* store) { g_store.store(store); }

float GetJsonNumber(const cJSON* object, const char* name) {
  if (object == nullptr) return 0.0f;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (cJSON_IsString(item) && item->valuestring != nullptr) return FiniteFloat(LeadingNumber(item->valuestring));
  if (cJSON_IsNumber(item)) return FiniteFloat(item->valuedouble);
  return 0.0f;
}

bool CGetSimParamsHandler::handleGet(CivetServer*, mg_connection* conn) {
  MotionGainStore* store = g_store.load();
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "{");
  for (uint32_t i = 0; i < kWebGainCount; ++i) {
    const float gain = store != nullptr ? store->Gain(static_cast<WebGain>(i)) : 0.0f;
    const std::string text = JsonFixed6(gain);
    // A blank after each comma, and one before the closing brace.
    mg_printf(conn, "\"%s\":%s%s", kWebGainNames[i], text.c_str(), i + 1 < kWebGainCount ? ", " : " ");
  }
  mg_printf(conn, "}");
  return true;
}

bool CSetSimParamsHandler::handlePost(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  RequestBody body;
  if (ReadRequestBody(conn, kSmallBodyCap, &body)) {
    const uint32_t length = UrlDecode(body.data, body.size, body.data, body.size);
    cJSON* root = cJSON_ParseWithLengthOpts(body.data, length, nullptr, 0);
    MotionGainStore* store = g_store.load();
    // Only an object sets the gains: a stray or garbled body must not wipe
    // them. A gain the object does not give is set to 0.0.
    if (cJSON_IsObject(root) && store != nullptr) {
      std::lock_guard<std::mutex> hold(g_set_lock);
      for (uint32_t i = 0; i < kWebGainCount; ++i)
        store->SetGain(static_cast<WebGain>(i), GetJsonNumber(root, kWebGainNames[i]));
      store->Save();
    }
    cJSON_Delete(root);
    FreeMem(body.data);
  }
  mg_printf(conn, "{\"result\":%d", -1);
  mg_printf(conn, "}");
  return true;
}

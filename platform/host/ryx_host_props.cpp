#include "ryx_host_platform.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {
constexpr size_t kPropValueMax = 92;  // value buffer size callers provide, NUL included
std::mutex g_mutex;
// The transparent comparator finds a name without building a string: a
// lookup on every processing call allocates nothing.
using PropMap = std::map<std::string, std::string, std::less<>>;
PropMap* g_props = nullptr;

PropMap& Props() {
  if (!g_props) g_props = new PropMap();
  return *g_props;
}
}  // namespace

// Writes the value (at most 91 characters and a NUL) and returns its length;
// an unset property gives the empty string and 0.
extern "C" int __system_property_get(const char* name, char* value) {
  if (!value) return 0;
  value[0] = '\0';
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Props().find(std::string_view(name));
  if (it == Props().end()) return 0;
  size_t n = std::min(it->second.size(), kPropValueMax - 1);
  std::memcpy(value, it->second.data(), n);
  value[n] = '\0';
  return static_cast<int>(n);
}

namespace ryxhost {

void PropertySet(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Props()[name] = value;
}

void PropertyClear(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Props().erase(name);
}

void PropertyClearAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Props().clear();
}

}  // namespace ryxhost

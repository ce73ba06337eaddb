// Host stand-ins for the platform interfaces the library calls on a phone:
// the maker's logger and Android system properties. Tests use the extra
// functions below to capture log lines and to set or clear properties.
#pragma once

#include <string>
#include <vector>

extern "C" {
int __k_android_log_print(int prio, const char* tag, const char* fmt, ...);
int __system_property_get(const char* name, char* value);
}

namespace ryxhost {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Starts (or restarts) capturing; lines logged before are dropped.
void LogCaptureStart();
// Stops capturing and returns what was captured since the start.
std::vector<LogLine> LogCaptureStop();
// Lines captured so far, without stopping.
std::vector<LogLine> LogCaptured();

void PropertySet(const std::string& name, const std::string& value);
void PropertyClear(const std::string& name);
void PropertyClearAll();

}  // namespace ryxhost

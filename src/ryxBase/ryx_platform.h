// Declarations of the platform interfaces the library calls. On Android the
// maker's logging library and the system's property service provide them; on
// other systems the stand-ins under platform/host do.
#pragma once

#ifdef __ANDROID__
#include <sys/system_properties.h>
#else
#define PROP_VALUE_MAX 92
extern "C" int __system_property_get(const char* name, char* value);
#endif

extern "C" int __k_android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Visibility of the library's symbols: everything is hidden unless marked.
#pragma once

#define RYX_EXPORT __attribute__((visibility("default")))
#define RYX_HIDDEN __attribute__((visibility("hidden")))

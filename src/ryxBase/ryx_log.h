// The library's logging: the maker's logger at priority 6 with tag "LOG_DBG",
// and the same text on standard output.
#pragma once

#define RYX_LOG_TAG "LOG_DBG"
#define RYX_LOG_PRIO_ERROR 6
#define RYX_LOG_PRIO_DEBUG 3

// Logger (priority 6, "LOG_DBG") and printf with the same format and values.
void ryxLogE(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Same at a chosen priority.
void ryxLogP(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Logger gets the text as it is; standard output gets it through puts, so a
// final newline of the text is dropped there (puts adds its own).
void ryxLogEPuts(const char* text);

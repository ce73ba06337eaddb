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

// A line number inside a log text. These numbers, like the source paths
// logged beside them, are fixed parts of the texts that readers of the logs
// rely on; they are not lines of the file that logs them and are never
// renumbered. Each file names its own as constexpr RyxLogLine kLine... = N.
using RyxLogLine = int;

// "<path> <line> ret=<status>": a call inside a function failed. Returns the
// status, so a failure path can end in `return ryxLogRet(...)`.
inline int ryxLogRet(const char* path, RyxLogLine line, int status) {
  ryxLogE("%s %d ret=%d\n", path, line, status);
  return status;
}

// "<path> <line> val=<value>": a result that cannot be used. Returns 5 (an
// unusable result is reported as an allocation failure).
inline int ryxLogVal(const char* path, RyxLogLine line, int value = 0) {
  ryxLogE("%s %d val=%d\n", path, line, value);
  return 5;
}

// "<path> <line> ptr=<pointer>": an allocation gave `p` (null).
inline void ryxLogPtr(const char* path, RyxLogLine line, const void* p) { ryxLogE("%s %d ptr=%p\n", path, line, p); }

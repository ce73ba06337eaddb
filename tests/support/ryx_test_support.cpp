/*
 * Captures logger and stdout output, looks up the product's exported symbols, and keeps the books
 * on damaged heap guards. Guard damage is the heap's own count plus what was counted in children's
 * output; ExpectGuardDamage moves the part found during its life into the declared total, and
 * UndeclaredGuardDamage returns the difference. Both totals are atomics shared by the whole
 * program, so damage from other threads also lands in a live ExpectGuardDamage.
 */
#include "ryx_test_support.h"

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "ryx_mem.h"

namespace ryxtest {

LogCapture::LogCapture() {
  // Text still buffered from before the capture must go to the old stdout, or it would count as
  // captured.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  ryxhost::LogCaptureStart();
}

LogCapture::~LogCapture() { Stop(); }

void LogCapture::Stop() {
  if (stopped_) return;
  stopped_ = true;
  std::fflush(stdout);
  lines_ = ryxhost::LogCaptureStop();
  stdout_ = testing::internal::GetCapturedStdout();
}

// Reading ends the capture, so anything logged afterwards is missing from both results.
const std::vector<ryxhost::LogLine>& LogCapture::lines() {
  Stop();
  return lines_;
}

const std::string& LogCapture::stdoutText() {
  Stop();
  return stdout_;
}

namespace {

// An unreadable file, or one that is not 64-bit ELF, gives an empty set rather than an error.
std::set<std::string> ReadDynSymbols(const std::string& path) {
  std::set<std::string> out;
  std::ifstream f(path, std::ios::binary);
  if (!f) return out;
  std::vector<char> buf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (buf.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(buf.data());
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return out;
  if (eh->e_shoff + static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > buf.size()) return out;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(buf.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(buf.data() + sh[i].sh_offset);
    const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < n; ++k) {
      // Undefined entries are imports, which the library needs but does not provide.
      if (syms[k].st_shndx == SHN_UNDEF || syms[k].st_name == 0) continue;
      const int bind = ELF64_ST_BIND(syms[k].st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      if (ELF64_ST_VISIBILITY(syms[k].st_other) != STV_DEFAULT) continue;
      out.insert(std::string(buf.data() + strtab.sh_offset + syms[k].st_name));
    }
  }
  return out;
}

std::string Demangle(const std::string& s) {
  int status = 0;
  char* d = abi::__cxa_demangle(s.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return s;
  std::string r(d);
  std::free(d);
  return r;
}

}  // namespace

const std::set<std::string>& ProductExports() {
  static const std::set<std::string> syms = ReadDynSymbols(RYX_PRODUCT_SO);
  return syms;
}

bool IsExported(const std::string& name) {
  for (const std::string& s : ProductExports()) {
    if (s == name) return true;
    if (s.rfind("_Z", 0) != 0) continue;
    const std::string d = Demangle(s);
    // The parenthesis must follow the name directly: "ns::Run" matches "ns::Run(int)" but not
    // "ns::RunAll(int)".
    if (d.size() > name.size() && d.compare(0, name.size(), name) == 0 && d[name.size()] == '(') return true;
  }
  return false;
}

void ExpectOneLine(LogCapture& cap, const std::string& text) {
  // The fatal check returns early, so the indexing below never touches an empty list.
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines()[0].priority, 6);
  EXPECT_EQ(cap.lines()[0].tag, "LOG_DBG");
  EXPECT_EQ(cap.lines()[0].text, text);
  EXPECT_EQ(cap.stdoutText(), text);
}

std::string SharedDir() { return RYX_SHARED_DIR; }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng() >> 24);
  return v;
}

namespace {
std::atomic<long> g_declaredDamage{0};  // guard damage that tests declared
std::atomic<long> g_childDamage{0};     // guard damage seen in children's output
long GuardDamageFound() { return ryxTestGuardDamageCount() + g_childDamage.load(); }
}  // namespace

long UndeclaredGuardDamage() { return GuardDamageFound() - g_declaredDamage.load(); }

ExpectGuardDamage::ExpectGuardDamage(long expected) : start_(GuardDamageFound()), expected_(expected) {}

long ExpectGuardDamage::found() const { return GuardDamageFound() - start_; }

ExpectGuardDamage::~ExpectGuardDamage() {
  const long n = found();
  EXPECT_EQ(n, expected_) << "damaged guard bytes";
  // Declares what was found, not what was expected: with 1 expected and 3 found, the test fails
  // here and the end-of-program count stays at zero for these bytes.
  g_declaredDamage.fetch_add(n);
}

void FreeBlockWithOneDamagedTailByte(int32_t len, LogCapture* cap) {
  unsigned char* p = static_cast<unsigned char*>(ryxMalloc(len));
  ASSERT_NE(p, nullptr);
  // Index len is the first byte past the caller's block; for len 10 that is p[10].
  p[len] = 0;
  const ExpectGuardDamage damage(1);
  std::unique_ptr<LogCapture> own;
  // Without a caller's capture a local one swallows the log line. It is not made beside the
  // caller's, because gtest allows one stdout capture at a time.
  if (!cap) own = std::make_unique<LogCapture>();
  ryxFree(p);
  if (cap) cap->Stop();
}

long NoteChildGuardDamage(const std::string& output) {
  static const char* const kLines[] = {"error, memory out of head bounds  ", "error, memory out of tail bounds  "};
  long n = 0;
  // Counts every occurrence, so two tail lines and one head line add 3.
  for (const char* line : kLines)
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++n;
  g_childDamage.fetch_add(n);
  return n;
}

}  // namespace ryxtest

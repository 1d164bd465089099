// Clearing the model's arrays by handing their pages back.
#include "kesta/model.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

void clear_array(Array<double>& a) {
  if (a.empty()) return;
  char* const begin = reinterpret_cast<char*>(a.data());
  char* const end = begin + a.size() * sizeof(double);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  char* lo = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page);
  char* hi = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(end) / page * page);
  // The array's storage is private anonymous memory (calloc), whose pages
  // read as zero once discarded. Where that cannot be done, they are written.
  if (lo < hi && madvise(lo, static_cast<size_t>(hi - lo), MADV_DONTNEED) == 0) {
    std::memset(begin, 0, static_cast<size_t>(lo - begin));
    std::memset(hi, 0, static_cast<size_t>(end - hi));
  } else {
    std::memset(begin, 0, static_cast<size_t>(end - begin));
  }
}

// The whole 2 MB stretches of the array: false when it holds none.
static bool huge_stretches(Array<double>& a, void** lo, size_t* len) {
  constexpr uintptr_t HUGE = uintptr_t(2) << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(a.data());
  const uintptr_t l = (begin + HUGE - 1) / HUGE * HUGE;
  const uintptr_t h = (begin + a.size() * sizeof(double)) / HUGE * HUGE;
  if (a.empty() || l >= h) return false;
  *lo = reinterpret_cast<void*>(l);
  *len = h - l;
  return true;
}

void page_size_hint(Array<double>& a, bool huge) {
  void* lo;
  size_t len;
  if (huge_stretches(a, &lo, &len)) madvise(lo, len, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1 and later; refused (and so without effect) before
#endif

void huge_pages_now(Array<double>& a) {
  void* lo;
  size_t len;
  if (!huge_stretches(a, &lo, &len)) return;
  madvise(lo, len, MADV_HUGEPAGE);
  madvise(lo, len, MADV_COLLAPSE);
}

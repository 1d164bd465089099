// Eight doubles operated on elementwise, for the kernels' fast loops: each
// lane is one IEEE operation, so a lane computes exactly what the scalar loop
// computes for its element; -ffp-contract=off keeps every product rounded on
// its own. One 8-lane register with AVX-512, two 4-lane halves with AVX
// alone (below).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "records/records.h"

// A vector of any width loaded from or stored to doubles at any address,
// through a vector type of the same width that is 8-byte aligned and may
// alias doubles: one unaligned full-width move under every target, in g++
// and clang++. (A copy through memcpy, or through a packed struct, is a block
// copy that some tunings split into 256-bit halves through the stack, to be
// reloaded whole: a store-forwarding stall in every inner loop.)
template <int BYTES>
struct Lanes {
  typedef double u __attribute__((vector_size(BYTES), aligned(8), may_alias));
};
template <class V>
inline V load_lanes(const double* p) {
  return (V)*reinterpret_cast<const typename Lanes<sizeof(V)>::u*>(p);
}
template <class V>
inline void store_lanes(double* p, V v) {
  *reinterpret_cast<typename Lanes<sizeof(V)>::u*>(p) = (typename Lanes<sizeof(V)>::u)v;
}

#if defined(__AVX__) && !defined(__AVX512F__)
// Without AVX-512 the machine has no 8-lane registers. A 64-byte vector type
// would then be kept in memory and taken apart for every operation; two
// 4-lane halves are two registers, and every operation acts on both.
typedef double v4 __attribute__((vector_size(32)));
struct v8 {
  v4 lo, hi;
};
inline v8 operator+(v8 a, v8 b) { return v8{a.lo + b.lo, a.hi + b.hi}; }
inline v8 operator-(v8 a, v8 b) { return v8{a.lo - b.lo, a.hi - b.hi}; }
inline v8 operator*(v8 a, v8 b) { return v8{a.lo * b.lo, a.hi * b.hi}; }
inline v8 operator/(v8 a, v8 b) { return v8{a.lo / b.lo, a.hi / b.hi}; }
inline v8 operator-(v8 a) { return v8{-a.lo, -a.hi}; }
inline v8 load8(const double* p) { return v8{load_lanes<v4>(p), load_lanes<v4>(p + 4)}; }
inline void store8(double* p, v8 v) {
  store_lanes<v4>(p, v.lo);
  store_lanes<v4>(p + 4, v.hi);
}
inline v8 splat8(double x) { return v8{v4{x, x, x, x}, v4{x, x, x, x}}; }

// Lanes c >= first of a, the others of b.
inline v8 take_from(int64_t first, v8 a, v8 b) {
  typedef long long v4l __attribute__((vector_size(32)));
  const v4l lane = {0, 1, 2, 3};
  return v8{(lane >= first) ? a.lo : b.lo, (lane + 4 >= first) ? a.hi : b.hi};
}

// Lanes where e is not zero (+0 or -0) of a, the others of b.
inline v8 where_nonzero(v8 e, v8 a, v8 b) {
  const v4 z = {0, 0, 0, 0};
  return v8{(e.lo != z) ? a.lo : b.lo, (e.hi != z) ? a.hi : b.hi};
}

// Transposes the 4 x 4 blocks of the 8 x 8 block in place, then swaps the
// two off-diagonal blocks.
inline void transpose4(v4& t0, v4& t1, v4& t2, v4& t3) {
  const v4 b0 = __builtin_shufflevector(t0, t1, 0, 4, 2, 6), b1 = __builtin_shufflevector(t0, t1, 1, 5, 3, 7);
  const v4 b2 = __builtin_shufflevector(t2, t3, 0, 4, 2, 6), b3 = __builtin_shufflevector(t2, t3, 1, 5, 3, 7);
  t0 = __builtin_shufflevector(b0, b2, 0, 1, 4, 5), t2 = __builtin_shufflevector(b0, b2, 2, 3, 6, 7);
  t1 = __builtin_shufflevector(b1, b3, 0, 1, 4, 5), t3 = __builtin_shufflevector(b1, b3, 2, 3, 6, 7);
}
inline void transpose8(v8& t0, v8& t1, v8& t2, v8& t3, v8& t4, v8& t5, v8& t6, v8& t7) {
  transpose4(t0.lo, t1.lo, t2.lo, t3.lo);
  transpose4(t0.hi, t1.hi, t2.hi, t3.hi);
  transpose4(t4.lo, t5.lo, t6.lo, t7.lo);
  transpose4(t4.hi, t5.hi, t6.hi, t7.hi);
  std::swap(t0.hi, t4.lo);
  std::swap(t1.hi, t5.lo);
  std::swap(t2.hi, t6.lo);
  std::swap(t3.hi, t7.lo);
}
#else
// One register of eight lanes with AVX-512; otherwise the compiler's own
// lowering. Naturally aligned (memory at any address goes through load8
// and store8): declared 8-byte aligned, a local array of them could sit on a
// 32-byte boundary, where clang++ wrote them with 64-byte aligned moves, a
// fault.
typedef double v8 __attribute__((vector_size(64)));
inline v8 load8(const double* p) { return load_lanes<v8>(p); }
inline void store8(double* p, v8 v) { store_lanes<v8>(p, v); }
inline v8 splat8(double x) { return v8{x, x, x, x, x, x, x, x}; }

// Lanes c >= first of a, the others of b.
inline v8 take_from(int64_t first, v8 a, v8 b) {
  typedef long long v8l __attribute__((vector_size(64)));
  const v8l lane = {0, 1, 2, 3, 4, 5, 6, 7};
  return (lane >= first) ? a : b;
}

// Lanes where e is not zero (+0 or -0) of a, the others of b.
inline v8 where_nonzero(v8 e, v8 a, v8 b) { return (e != splat8(0.0)) ? a : b; }

// Transposes the 8 x 8 block t0..t7 (element c of t_r becomes element r of
// t_c); values are only moved, never changed. __builtin_shufflevector with
// constant lanes: one shuffle instruction each, in g++ (12 and later) and
// clang++ alike.
inline void transpose8(v8& t0, v8& t1, v8& t2, v8& t3, v8& t4, v8& t5, v8& t6, v8& t7) {
#define LO1(a, b) __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14)
#define HI1(a, b) __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15)
#define LO2(a, b) __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13)
#define HI2(a, b) __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15)
#define LO4(a, b) __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11)
#define HI4(a, b) __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15)
  const v8 b0 = LO1(t0, t1), b1 = HI1(t0, t1), b2 = LO1(t2, t3), b3 = HI1(t2, t3);
  const v8 b4 = LO1(t4, t5), b5 = HI1(t4, t5), b6 = LO1(t6, t7), b7 = HI1(t6, t7);
  const v8 c0 = LO2(b0, b2), c2 = HI2(b0, b2), c1 = LO2(b1, b3), c3 = HI2(b1, b3);
  const v8 c4 = LO2(b4, b6), c6 = HI2(b4, b6), c5 = LO2(b5, b7), c7 = HI2(b5, b7);
  t0 = LO4(c0, c4), t4 = HI4(c0, c4), t1 = LO4(c1, c5), t5 = HI4(c1, c5);
  t2 = LO4(c2, c6), t6 = HI4(c2, c6), t3 = LO4(c3, c7), t7 = HI4(c3, c7);
#undef LO1
#undef HI1
#undef LO2
#undef HI2
#undef LO4
#undef HI4
}
#endif

// Moves an 8 x 8 block transposed: element c of the 8 values at from[r]
// goes to element r of those at to[c]; a null to[c] is passed over. Values
// are only moved.
inline void move_transposed8(const double* const* from, double* const* to) {
  v8 t[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) t[r] = load8(from[r]);
  transpose8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c)
    if (to[c]) store8(to[c], t[c]);
}

// Lanes where e is not zero take x - p e, the others keep x: one step of an
// elimination on eight columns side by side, a zero multiplier passed over
// as the literal loops pass it over.
inline v8 step_where_nonzero(v8 x, double p, v8 e) { return where_nonzero(e, x - splat8(p) * e, x); }

// Thirty-two values y: y - u_i e[i] for i = 0..count-1 in ascending order,
// u_i = row(i) the 32 values of term i; a term whose e[i] is exactly zero is
// passed over, as the literal loops pass it over.
template <class Row>
inline void subtract_products32(double* y, const double* e, int count, Row row) {
  v8 x0 = load8(y), x1 = load8(y + 8), x2 = load8(y + 16), x3 = load8(y + 24);
  for (int i = 0; i < count; ++i) {
    if (e[i] == 0.0) continue;
    const v8 ev = splat8(e[i]);
    const double* u = row(i);
    x0 = x0 - load8(u) * ev;
    x1 = x1 - load8(u + 8) * ev;
    x2 = x2 - load8(u + 16) * ev;
    x3 = x3 - load8(u + 24) * ev;
  }
  store8(y, x0);
  store8(y + 8, x1);
  store8(y + 16, x2);
  store8(y + 24, x3);
}

// subtract_products32 on two stretches ya and yb with the same terms u_i and
// multipliers ea and eb, so that each term loaded serves both.
template <class Row>
inline void subtract_products32_pair(double* ya, double* yb, const double* ea, const double* eb, int count, Row row) {
  double* const y[2] = {ya, yb};
  const double* const e[2] = {ea, eb};
  v8 x[2][4];
#pragma GCC unroll 2
  for (int s = 0; s < 2; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) x[s][v] = load8(y[s] + 8 * v);
  for (int i = 0; i < count; ++i) {
    const bool use[2] = {ea[i] != 0.0, eb[i] != 0.0};
    if (!use[0] && !use[1]) continue;
    const double* u = row(i);
    v8 uv[4];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) uv[v] = load8(u + 8 * v);
#pragma GCC unroll 2
    for (int s = 0; s < 2; ++s) {
      if (!use[s]) continue;
      const v8 ev = splat8(e[s][i]);
#pragma GCC unroll 4
      for (int v = 0; v < 4; ++v) x[s][v] = x[s][v] - uv[v] * ev;
    }
  }
#pragma GCC unroll 2
  for (int s = 0; s < 2; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) store8(y[s] + 8 * v, x[s][v]);
}

// y(i) = y(i) - x(i) e for i = 0..count-1.
inline void subtract_multiple(double* y, const double* x, double e, int64_t count) {
  int64_t i = 0;
  const v8 ev = splat8(e);
  for (; i + 8 <= count; i += 8) store8(y + i, load8(y + i) - load8(x + i) * ev);
  for (; i < count; ++i) y[i] = y[i] - x[i] * e;
}

// Vectors of eight lanes held at once by a register block of the fast
// loops. With AVX-512 a v8 is one of 32 registers; without it, two of 16, and
// a block sized for AVX-512 would spill to the stack in its inner loop.
#ifdef __AVX512F__
constexpr int REGISTER_VECTORS = 16;
#else
constexpr int REGISTER_VECTORS = 4;
#endif

// Four stretches of 32 values y[m]: element r of y[m] takes
// y - u_i(r) e[m][i] for i = 0..count-1 in ascending order, u_i the 32 values
// at u + i stride. Every term is taken (the callers' multipliers are all
// nonzero), so no term needs a test, and each u_i loaded serves all four.
// The stretches go in passes of as many 8-value pieces as the registers hold
// for the four of them; each element still takes its terms in order.
inline void subtract_products4x32(double* const* y, const double* u, size_t stride, const double* const* e,
                                  int count) {
  constexpr int P = REGISTER_VECTORS / 4;  // pieces of 8 values per pass
  for (int r0 = 0; r0 < 4; r0 += P) {
    v8 x[4][P];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
#pragma GCC unroll 4
      for (int r = 0; r < P; ++r) x[m][r] = load8(y[m] + 8 * (r0 + r));
    for (int i = 0; i < count; ++i) {
      const double* ui = u + static_cast<size_t>(i) * stride + 8 * r0;
      v8 ur[P];
#pragma GCC unroll 4
      for (int r = 0; r < P; ++r) ur[r] = load8(ui + 8 * r);
#pragma GCC unroll 4
      for (int m = 0; m < 4; ++m) {
        const v8 ev = splat8(e[m][i]);
#pragma GCC unroll 4
        for (int r = 0; r < P; ++r) x[m][r] = x[m][r] - ur[r] * ev;
      }
    }
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
#pragma GCC unroll 4
      for (int r = 0; r < P; ++r) store8(y[m] + 8 * (r0 + r), x[m][r]);
  }
}

// q(i) = y(i) / u for i = 0..count-1, one division each (q may be y).
inline void divide(double* q, const double* y, double u, int64_t count) {
  int64_t i = 0;
  const v8 uv = splat8(u);
  for (; i + 8 <= count; i += 8) store8(q + i, load8(y + i) / uv);
  for (; i < count; ++i) q[i] = y[i] / u;
}

// Storage on 64-byte boundaries, for buffers whose rows are read with 8-lane
// loads: a row that starts on a line boundary is read a line at a time,
// where one that straddles two lines costs a second access for every load
// (and made a kernel's speed depend on where its buffer happened to fall).
template <class T>
struct Aligned64 {
  typedef T value_type;
  Aligned64() = default;
  template <class U>
  Aligned64(const Aligned64<U>&) {}
  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(64)));
  }
  void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
  template <class U>
  bool operator==(const Aligned64<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const Aligned64<U>&) const {
    return false;
  }
};
template <class T>
using AlignedWork = std::vector<T, Aligned64<T>>;

// Work storage of the fast loops (O(n) or O(n b) values); condition 41 when
// it cannot be had.
template <class T, class Alloc = std::allocator<T>>
std::vector<T, Alloc> work(size_t count) {
  try {
    return std::vector<T, Alloc>(count);
  } catch (const std::bad_alloc&) {
    RUNERR(41);
  }
}

// work() on 64-byte boundaries.
template <class T>
AlignedWork<T> aligned_work(size_t count) {
  return work<T, Aligned64<T>>(count);
}

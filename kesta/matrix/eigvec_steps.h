// The steps that EIGVEC's literal and fast forms share, so that both take
// the same bits from them: the dimension stop, the Householder vector of a
// reduction step, the QL iterations on d and e (the forms differ only in
// what they do with each rotation) and the sort.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "kesta/model.h"
#include "records/records.h"

// Write "0MATRIX DIMENSION LARGER THAN DECLARED" and stop the run.
[[noreturn]] void eigvec_dimension_stop();

// sqrt(x^2 + y^2) without destructive overflow or underflow; the loop and its
// t = 4 test are those the results depend on. A NaN would keep t from ever
// reaching 4: it gives a NaN result instead, so that the routine still ends.
inline double eigvec_hyp(double x, double y) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(x) || std::isnan(y)) return nan;
  const double ax = std::fabs(x), ay = std::fabs(y);
  double p = ax < ay ? ay : ax;
  const double q = ax < ay ? ax : ay;
  if (p == 0.0) return 0.0;
  const double w = q / p;
  double r = w * w;
  for (;;) {
    const double t = 4.0 + r;
    if (t == 4.0) break;
    if (std::isnan(t)) return nan;  // both infinite
    const double s = r / t;
    const double u = (1.0 + s) + s;
    p = p * u;
    const double v = s / u;
    r = (v * v) * r;
  }
  return p;
}


// The scale of a reduction step: the sum of |u(k)|, k = 1..l, in ascending
// k; 0 for l < 2, where the step takes the zero-scale path whatever u holds.
template <class U>
inline double householder_scale(const U& u, int l) {
  double scale = 0.0;
  if (l >= 2)
    for (int k = 1; k <= l; ++k) scale = scale + std::fabs(u(k));
  return scale;
}

// Reduction step i when it takes the zero-scale path (its scale is zero, or
// l = i - 1 < 2): e(i) takes d(l), d takes row l of the block, row i and
// column i of z are zeroed over 1..l, and d(i) = 0.
inline void householder_skip(const M& z, const V& d, const V& e, int i) {
  const int l = i - 1;
  e(i) = d(l);
  for (int j = 1; j <= l; ++j) {
    d(j) = z(l, j);
    z(i, j) = 0.0;
    z(j, i) = 0.0;
  }
  d(i) = 0.0;
}

// The Householder vector of a reduction step from the row x(1..l) and its
// nonzero scale, into u(1..l) (u may be x): u = x / scale, then u(l) less the
// root g of u'u, its sign against u(l) (u(l) = -0.0 takes the negative root).
// Returns h = u'u - u(l) g with the old u(l); ei gets scale g.
template <class U, class X>
inline double householder_vector(const U& u, const X& x, int l, double scale, double& ei) {
  double h = 0.0;
  for (int k = 1; k <= l; ++k) {
    u(k) = x(k) / scale;
    h = h + u(k) * u(k);
  }
  const double f = u(l);
  const double g = f < 0.0 ? std::sqrt(h) : -std::sqrt(h);
  ei = scale * g;
  h = h - f * g;
  u(l) = f - g;
  return h;
}

// eigvec_hyp for x, y that are finite with |x| or |y| nonzero, as straight-line
// code: three iterations whatever the values. With q/p <= 1 the loop above
// never takes a fourth (after three, r < 1e-20, far below the 2^-51 at which
// 4 + r rounds to 4), and an iteration after that point changes nothing: s is
// then at most 2^-53, so u rounds to exactly 1 and p * u is p. The three
// iterations are written out as stages so that a caller may run them apart.
struct HypStages {
  double p, r, s;
  // Returns false (and does nothing more) for the values the loop's own
  // tests decide: a NaN, an infinity or two zeros.
  bool start(double x, double y) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    p = ax < ay ? ay : ax;
    const double q = ax < ay ? ax : ay;
    if (!(p > 0.0 && p <= std::numeric_limits<double>::max() && q == q)) return false;
    const double w = q / p;
    r = w * w;
    return true;
  }
  void divide() { s = r / (4.0 + r); }
  void scale() {
    const double u = (1.0 + s) + s;
    p = p * u;
    const double v = s / u;
    r = (v * v) * r;
  }
};

// What the QL iterations carry from one rotation of a sweep to the next.
struct QlCarry {
  double p, c, c2, c3, s, s2;
};

// Before the QL iterations: the subdiagonal moved to e(1..n-1), e(n) zero.
inline void ql_prepare(const V& e, int n) {
  for (int i = 2; i <= n; ++i) e(i - 1) = e(i);
  e(n) = 0.0;
}

// The first negligible subdiagonal element from l on (tst1 first takes in
// row l); e(n) is zero, and a NaN that never tests negligible ends the search
// at n as well.
inline int ql_block_end(const V& d, const V& e, int n, int l, double& tst1) {
  const double h = std::fabs(d(l)) + std::fabs(e(l));
  if (tst1 < h) tst1 = h;
  int m = l;
  while (m < n && !(tst1 + std::fabs(e(m)) == tst1)) ++m;
  return m;
}

// The start of an iteration on the block from l: the 30-iteration stop
// (" PROBLEMS IN SUBROUTINE EIGVEC AT ROW" and the row l), then the shift,
// taken from d(l..n) and added to f. Returns d(l+1) as it leaves it.
inline double ql_shift(const V& d, const V& e, int n, int l, int& iter, double& f) {
  if (iter == 30) {
    LSTWRT(LISTING, {" PROBLEMS IN SUBROUTINE EIGVEC AT ROW", l});
    RUNSTOP();
  }
  ++iter;
  const double g = d(l);
  const double p = (d(l + 1) - g) / (2.0 * e(l));
  const double r = eigvec_hyp(p, 1.0);
  const double sigma = p < 0.0 ? -r : r;
  d(l) = e(l) / (p + sigma);
  d(l + 1) = e(l) * (p + sigma);
  const double dl1 = d(l + 1);
  const double h = g - d(l);
  for (int i = l + 2; i <= n; ++i) d(i) = d(i) - h;
  f = f + h;
  return dl1;
}

// What a sweep (l, m) carries into its first rotation.
inline QlCarry ql_sweep_start(const V& d, int m) { return QlCarry{d(m), 1.0, 1.0, 1.0, 0.0, 0.0}; }

// The rotation of the column pair (i, i+1) given r = sqrt(p^2 + e(i)^2),
// from the p, c and s the rotation before it left: e(i+1), d(i+1), and this
// rotation's p, c and s in their place.
inline void ql_rotation_end(const V& d, const V& e, int i, double r, double& p, double& c, double& s) {
  const double g = c * e(i), h = c * p;
  e(i + 1) = s * r;
  s = e(i) / r;
  c = p / r;
  p = c * d(i) - s * g;
  d(i + 1) = h + s * (c * g + s * d(i));
}

// One rotation, of the pair (i, i+1).
inline void ql_rotation(const V& d, const V& e, int i, QlCarry& q) {
  q.c3 = q.c2;
  q.c2 = q.c;
  q.s2 = q.s;
  ql_rotation_end(d, e, i, eigvec_hyp(q.p, e(i)), q.p, q.c, q.s);
}

// The end of a sweep on the block from l: e(l) and d(l). el1 is e(l+1) and
// dl1 d(l+1) as the sweep found them. Returns whether the block needs
// another iteration.
inline bool ql_sweep_end(const V& d, const V& e, int l, const QlCarry& q, double el1, double dl1, double tst1) {
  const double p = -(q.s * q.s2 * q.c3 * el1 * e(l)) / dl1;
  e(l) = q.s * p;
  d(l) = q.c * p;
  return tst1 + std::fabs(e(l)) > tst1;
}

// The implicit QL iterations on the tridiagonal matrix (diagonal d, the
// subdiagonal in e(2..n)), n >= 2: d gets the eigenvalues, unsorted. Each
// sweep (l, m) calls sweep(l, m) before its rotations, and rotation(i, c, s)
// for each rotation of the column pair (i, i+1), i = m-1 down to l, as soon
// as its c and s are known.
//
// Stops after 30 iterations for one eigenvalue without convergence:
// " PROBLEMS IN SUBROUTINE EIGVEC AT ROW" and the row l.
template <class Sweep, class Rotation>
void eigvec_ql(const V& d, const V& e, int n, Sweep&& sweep, Rotation&& rotation) {
  ql_prepare(e, n);
  double f = 0.0, tst1 = 0.0;
  for (int l = 1; l <= n; ++l) {
    int iter = 0;
    const int m = ql_block_end(d, e, n, l, tst1);
    if (m != l) {
      bool again;
      do {
        const double dl1 = ql_shift(d, e, n, l, iter, f);
        // QL transformation.
        sweep(l, m);
        QlCarry q = ql_sweep_start(d, m);
        const double el1 = e(l + 1);
        for (int i = m - 1; i >= l; --i) {
          ql_rotation(d, e, i, q);
          rotation(i, q.c, q.s);
        }
        again = ql_sweep_end(d, e, l, q, el1, dl1, tst1);
      } while (again);
    }
    d(l) = d(l) + f;
  }
}

// Sorts d(1..n) ascending, a selection of the smallest remaining value each
// time; the test is strict, so equal values keep their order. Each exchange
// of d(i) and d(k) calls exchange(i, k), for the columns of z to follow.
template <class Exchange>
inline void eigvec_sort(const V& d, int n, Exchange&& exchange) {
  for (int i = 1; i <= n - 1; ++i) {
    int k = i;
    double p = d(i);
    for (int j = i + 1; j <= n; ++j)
      if (!(d(j) >= p)) {
        k = j;
        p = d(j);
      }
    if (k != i) {
      d(k) = d(i);
      d(i) = p;
      exchange(i, k);
    }
  }
}

// The sort with the columns of z exchanged as d's values are.
inline void eigvec_sort(const M& z, const V& d, int n) {
  eigvec_sort(d, n, [&](int i, int k) {
    for (int j = 1; j <= n; ++j) std::swap(z(j, i), z(j, k));
  });
}

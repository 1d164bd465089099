// eigvec_literal: EIGVEC with its loop nests exactly as the procedure states
// them, one rotation applied to every row of z as soon as it is known. EIGVEC
// computes the same bits faster; this version is the reference it is held to.
//
// All eigenvalues and a full set of orthonormal eigenvectors of a real
// symmetric matrix: Householder reduction to tridiagonal form with the
// transformations accumulated, then the QL algorithm with implicit shifts on
// the accumulated transformations, the eigenvalues sorted at the end.
//
//   nm  in      leading dimension of a and z
//   n   in      the order, 1 <= n <= nm; n < 1 returns without touching
//               anything
//   a   in      nm x n: the symmetric matrix; only a(i,j), i >= j, is read;
//               nothing is written into a unless z is the same array
//   d   out     n values: the eigenvalues in ascending order
//   e   work    n values
//   z   out     nm x n: column j the normalised eigenvector of d(j); may be
//               the same array as a (the result is the same bits)
//
// Every operation is one rounded double-precision operation in the order
// below; sums run in the index order shown.
//
// Stops (message on the listing, exit status 1):
//   n > nm      "0MATRIX DIMENSION LARGER THAN DECLARED" (nothing fits)
//   30 QL iterations for one eigenvalue without convergence
//               " PROBLEMS IN SUBROUTINE EIGVEC AT ROW" and the row l
//               (its place in the tridiagonal matrix, before the sort)
#include <cmath>

#include "kesta/matrix/eigvec_steps.h"
#include "kesta/matrix/kernels.h"
#include "kesta/model.h"
#include "records/records.h"

void eigvec_dimension_stop() {
  static const Format f("('0MATRIX DIMENSION LARGER THAN DECLARED')");
  FMTWRT(LISTING, f);
  RUNSTOP();
}

void eigvec_literal(int nm, int n, double* ap, double* dp, double* ep, double* zp) {
  if (n < 1) return;
  if (n > nm) eigvec_dimension_stop();
  const M a{ap, nm}, z{zp, nm};
  const V d{dp}, e{ep};

  // ---- Reduction to tridiagonal form ----
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) z(j, i) = a(j, i);
    d(i) = a(n, i);
  }
  if (n > 1) {
    for (int i = n; i >= 2; --i) {
      const int l = i - 1;
      const double scale = householder_scale(d, l);
      if (l < 2 || scale == 0.0) {
        householder_skip(z, d, e, i);
        continue;
      }
      // The vector in d, over the scaled row.
      const double h = householder_vector(d, d, l, scale, e(i));
      double f, g;
      // e = A u, the lower triangle read column by column.
      for (int j = 1; j <= l; ++j) e(j) = 0.0;
      for (int j = 1; j <= l; ++j) {
        f = d(j);
        z(j, i) = f;
        g = e(j) + z(j, j) * f;
        for (int k = j + 1; k <= l; ++k) {
          g = g + z(k, j) * d(k);
          e(k) = e(k) + z(k, j) * f;
        }
        e(j) = g;
      }
      f = 0.0;
      for (int j = 1; j <= l; ++j) {
        e(j) = e(j) / h;
        f = f + e(j) * d(j);
      }
      const double hh = f / (h + h);
      for (int j = 1; j <= l; ++j) e(j) = e(j) - hh * d(j);
      // Rank-two update of the lower triangle.
      for (int j = 1; j <= l; ++j) {
        f = d(j);
        g = e(j);
        for (int k = j; k <= l; ++k) z(k, j) = (z(k, j) - f * e(k)) - g * d(k);
        d(j) = z(l, j);
        z(i, j) = 0.0;
      }
      d(i) = h;
    }

    // ---- Accumulation of the transformations ----
    for (int i = 2; i <= n; ++i) {
      const int l = i - 1;
      z(n, l) = z(l, l);
      z(l, l) = 1.0;
      const double h = d(i);
      if (h != 0.0) {
        for (int k = 1; k <= l; ++k) d(k) = z(k, i) / h;
        for (int j = 1; j <= l; ++j) {
          double g = 0.0;
          for (int k = 1; k <= l; ++k) g = g + z(k, i) * z(k, j);
          for (int k = 1; k <= l; ++k) z(k, j) = z(k, j) - g * d(k);
        }
      }
      for (int k = 1; k <= l; ++k) z(k, i) = 0.0;
    }
  }
  for (int i = 1; i <= n; ++i) {
    d(i) = z(n, i);
    z(n, i) = 0.0;
  }
  z(n, n) = 1.0;
  e(1) = 0.0;
  if (n == 1) return;

  // ---- Implicit QL, each rotation applied to all of z at once ----
  eigvec_ql(d, e, n, [](int, int) {}, [&](int i, double c, double s) {
    for (int k = 1; k <= n; ++k) {
      const double zk = z(k, i + 1);
      z(k, i + 1) = s * z(k, i) + c * zk;
      z(k, i) = c * z(k, i) - s * zk;
    }
  });
  eigvec_sort(z, d, n);
}

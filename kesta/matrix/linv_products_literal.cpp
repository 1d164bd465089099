// mult_rows_linvt_literal and mult_cols_linv_literal: the two triangular
// products of the canonical sire transformation with their loops as the
// transformation states them, one row (or column) of the result at a time
// into the work vector; the tiled forms compute the same bits faster and are
// held to these.
//
//   a       in/out  q x q, column-major: the matrix on entry, the product on return
//   linva   in      q x q, column-major: L, only its lower triangle read
//   sirvec  work    q values
//   q       in      the order
//
// Every element is its sum from +0 over j = 1..k in ascending j, each product
// rounded before it is added; no product is skipped for a zero factor.
#include "kesta/matrix/kernels.h"
#include "kesta/model.h"

void mult_rows_linvt_literal(double* a, const double* linva, double* sirvec, int q) {
  M A{a, q}, L{const_cast<double*>(linva), q};
  V w{sirvec};
  for (int i = 1; i <= q; ++i) {
    for (int k = 1; k <= q; ++k) w(k) = 0.0;
    for (int j = 1; j <= q; ++j) {
      const double x = A(i, j);
      for (int k = j; k <= q; ++k) w(k) = w(k) + L(k, j) * x;
    }
    for (int k = 1; k <= q; ++k) A(i, k) = w(k);
  }
}

void mult_cols_linv_literal(double* a, const double* linva, double* sirvec, int q) {
  M A{a, q}, L{const_cast<double*>(linva), q};
  V w{sirvec};
  for (int i = 1; i <= q; ++i) {
    for (int k = 1; k <= q; ++k) w(k) = 0.0;
    for (int j = 1; j <= q; ++j) {
      const double x = A(j, i);
      for (int k = j; k <= q; ++k) w(k) = w(k) + L(k, j) * x;
    }
    for (int k = 1; k <= q; ++k) A(k, i) = w(k);
  }
}

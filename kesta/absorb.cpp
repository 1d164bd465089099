// Group absorption and canonical sire transformation.
//
// absorb_groups:       K = W - N H^-1 N', y = r - N H^-1 GRPRHS, YMYPK less the
//                      group part, RHSWRK = L^-1 y.
// canonical_transform: L^-1 K L^-T in place, its eigen-decomposition in place,
//                      E' L^-1 y, and the six listing lines.
// reabsorb_groups:     in the final pass, K and y again from the W and r read
//                      again, with the group products kept from the first time.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kesta/matrix/kernels.h"
#include "kesta/packed.h"
#include "kesta/phases.h"
#include "records/records.h"

namespace {

// Column s of the sire coefficients loses its group products term by term,
// over the groups in order; each element on its own, both triangles, so K
// need not come out exactly symmetric. The first absorption and the final
// pass share this so that the final pass forms the same K bit for bit.
void absorb_column(Model& m, int s) {
  const int q = m.NSIRE, g = m.NGROUP;
  M SIRMAT = mat(m.SIRMAT, q), SIRGRP = mat(m.SIRGRP, q), NHINV = mat(m.NHINV, q);
  for (int k = 1; k <= g; ++k) {
    const double x = SIRGRP(s, k);
    for (int i = 1; i <= q; ++i) SIRMAT(i, s) = SIRMAT(i, s) - NHINV(i, k) * x;
  }
}

}  // namespace

void absorb_groups(Model& m) {
  const int q = m.NSIRE, t = m.NTRAIT, g = m.NGROUP;
  M SIRRHS = mat(m.SIRRHS, q), RHSWRK = mat(m.RHSWRK, q), NHINV = mat(m.NHINV, q);
  M GRPMAT = mat(m.GRPMAT, g), GRPRHS = mat(m.GRPRHS, g), GRPSOL = mat(m.GRPSOL, g);
  V GRPEFN = vec(m.GRPEFN), YMYPK = vec(m.YMYPK);

  for (int k = 1; k <= g; ++k) GRPEFN(k) = GRPMAT(k, k);
  // INVRTP gives INVRT's bits whenever the natural order works, and still
  // inverts an H whose natural order meets a pivot below 1.0e-12.
  INVRTP(m.GRPMAT.data(), g, g);
  MATPRD(q, g, g, m.NHINV.data(), m.SIRGRP.data(), m.GRPMAT.data(), 0, 0);
  MATPRD(g, g, t, m.GRPSOL.data(), m.GRPMAT.data(), m.GRPRHS.data(), 0, 0);

  // The group part leaves the sums of squares one product at a time.
  for (int i = 1; i <= t; ++i)
    for (int j = 1; j <= i; ++j) {
      double& y = YMYPK(lower_pos(i, j));
      for (int k = 1; k <= g; ++k) y = y - GRPRHS(k, i) * GRPSOL(k, j);
    }

  for (int s = 1; s <= q; ++s) {
    absorb_column(m, s);
    // Here the group products are summed from zero first and subtracted once.
    for (int j = 1; j <= t; ++j) {
      double z = 0.0;
      for (int k = 1; k <= g; ++k) z = z + NHINV(s, k) * GRPRHS(k, j);
      const double y = RHSWRK(s, j) - z;
      RHSWRK(s, j) = y;
      SIRRHS(s, j) = y;
    }
  }

  MATPRD(q, q, t, m.RHSWRK.data(), m.LINVA.data(), m.SIRRHS.data(), 0, 0);
}

void canonical_transform(Model& m) {
  const int q = m.NSIRE, t = m.NTRAIT;
  static const Format eigdone("(' EIGENVECTORS OF L ZSZ L'' OBTAINED')");

  mult_rows_linvt(m.SIRMAT.data(), m.LINVA.data(), m.SIRVEC.data(), q);
  LSTWRT(LISTING);
  LSTWRT(LISTING, {"LARGE MATRIX MULTIPLICATION 1 DONE"});

  mult_cols_linv(m.SIRMAT.data(), m.LINVA.data(), m.SIRVEC.data(), q);
  LSTWRT(LISTING);
  LSTWRT(LISTING, {"LARGE MATRIX MULTIPLICATION 2 DONE"});
  // L^-1 has served its last use: its memory goes back before EIGVEC.
  clear_array(m.LINVA);

  EIGVEC(q, q, m.SIRMAT.data(), m.SIREIG.data(), m.SIRVEC.data(), m.SIRMAT.data());
  LSTWRT(LISTING);
  FMTWRT(LISTING, eigdone);

  MATPRD(q, q, t, m.SIRRHS.data(), m.SIRMAT.data(), m.RHSWRK.data(), 1, 0);
}

void reabsorb_groups(Model& m) {
  const int q = m.NSIRE, t = m.NTRAIT, g = m.NGROUP;
  M SIRRHS = mat(m.SIRRHS, q), NHINV = mat(m.NHINV, q), GRPRHS = mat(m.GRPRHS, g);

  for (int s = 1; s <= q; ++s) {
    absorb_column(m, s);
    // The right-hand sides lose their group products term by term this time.
    for (int j = 1; j <= t; ++j)
      for (int k = 1; k <= g; ++k) SIRRHS(s, j) = SIRRHS(s, j) - NHINV(s, k) * GRPRHS(k, j);
  }
}

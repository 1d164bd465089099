// CHOLPK, INVRT, INVRTP and MATPRD: exact results, zero skips, pivot
// threshold, sizes and stops.
#include <gtest/gtest.h>
#include <xmmintrin.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kesta/matrix/gauss_jordan.h"
#include "kesta/matrix/kernels.h"
#include "kesta/matrix/lanes.h"
#include "records/records.h"
#include "records_child.h"

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// Column-major matrix from its rows.
std::vector<double> from_rows(int n, std::initializer_list<double> rows) {
  std::vector<double> a(rows.size());
  const int cols = static_cast<int>(rows.size()) / n;
  int k = 0;
  for (double v : rows) {
    a[static_cast<size_t>(k % cols) * n + k / cols] = v;
    ++k;
  }
  return a;
}

// The listing line goes to standard output; death tests match standard error.
#define EXPECT_STOPS_WITH(stmt, line)                                             \
  EXPECT_EXIT(                                                                    \
      {                                                                           \
        dup2(2, 1);                                                               \
        RUNSTART("kesta");                                                        \
        stmt;                                                                     \
      },                                                                          \
      testing::ExitedWithCode(1), "^" line "\n$")

// ---- CHOLPK ------------------------------------------------------------------

TEST(Cholpk, FactorsExactlyRepresentableMatrix) {
  // A = U'U with U rows (2,1,1), (0,3,2), (0,0,4); packed upper by rows.
  std::vector<double> ap{4, 2, 2, 10, 7, 21};
  CHOLPK(ap.data(), 6, 3);
  EXPECT_EQ(ap, (std::vector<double>{2, 1, 1, 3, 2, 4}));
}

TEST(Cholpk, OrderOneIsTheSquareRoot) {
  double ap = 2.0;
  CHOLPK(&ap, 1, 1);
  EXPECT_EQ(bits(ap), bits(std::sqrt(2.0)));
}

TEST(Cholpk, DiagonalGivesRootsAndKeepsSignedZeros) {
  std::vector<double> ap{9, 0, -0.0, 4, -0.0, 16};
  CHOLPK(ap.data(), 6, 3);
  EXPECT_EQ(ap, (std::vector<double>{3, 0, 0, 2, 0, 4}));
  EXPECT_EQ(bits(ap[1]), bits(0.0));
  EXPECT_EQ(bits(ap[2]), bits(-0.0));
  EXPECT_EQ(bits(ap[4]), bits(-0.0));
}

TEST(Cholpk, ZeroMultiplierLeavesItsRowUnchanged) {
  // U(1,2) = 0: row 2 gets no update from row 1, so neither 0 * inf nor the
  // sign change -0 - (-1 * 0) = +0 reaches it.
  std::vector<double> ap{1, 0, INF, 4, -0.0, 9};
  CHOLPK(ap.data(), 6, 3);
  EXPECT_EQ(ap[3], 2.0);
  EXPECT_EQ(bits(ap[4]), bits(-0.0));
  ap = {1, 0, -1, 4, -0.0, 9};
  CHOLPK(ap.data(), 6, 3);
  EXPECT_EQ(bits(ap[4]), bits(-0.0));
  EXPECT_EQ(ap[5], std::sqrt(8.0));
}

TEST(Cholpk, NegativePivotGoesOnWithNaN) {
  std::vector<double> ap{-1, 1, 1};
  CHOLPK(ap.data(), 3, 2);
  EXPECT_TRUE(std::isnan(ap[0]) && std::isnan(ap[1]) && std::isnan(ap[2]));
}

TEST(Cholpk, NonPositiveOrderTouchesNothing) {
  std::vector<double> ap{5, 6, 7};
  CHOLPK(ap.data(), 3, 0);
  CHOLPK(ap.data(), 3, -2);
  EXPECT_EQ(ap, (std::vector<double>{5, 6, 7}));
}

// A factor known exactly: U(1,1) = 2, U(1,n) = 2^27, U(k,k) = U(k,n) = 1 for
// 1 < k < n, zeros elsewhere, and A(n,n) = 2^54 + m4 with m4 a multiple of 4
// above n - 2. When row 1's product 2^54 is subtracted first and alone, every
// one of the n - 2 ones after it counts: U(n,n) = sqrt(m4 - (n - 2)).
// Subtracting the ones first would lose each of them (2^54 + m4 - 1 rounds
// back to 2^54 + m4), and so would summing the products before subtracting.
// Orders across CHOLPK's row blocks included.
TEST(Cholpk, SubtractsEachRowsProductByItselfInAscendingOrder) {
  const double big = 134217728.0;  // 2^27
  for (int n : {3, 9, 200, 400}) {
    const double m4 = 4.0 * ((n + 2) / 4 + 1);
    auto a = [&](int r, int c) {  // r <= c
      if (r == 1) return c == 1 ? 4.0 : c == n ? 2 * big : 0.0;
      if (c == n) return r == n ? big * big + m4 : 1.0;
      return r == c ? 1.0 : 0.0;
    };
    auto u = [&](int r, int c) {
      if (r == 1) return c == 1 ? 2.0 : c == n ? big : 0.0;
      if (r == n) return std::sqrt(m4 - (n - 2));
      return r == c || c == n ? 1.0 : 0.0;
    };
    std::vector<double> ap, want;
    for (int r = 1; r <= n; ++r)
      for (int c = r; c <= n; ++c) {
        ap.push_back(a(r, c));
        want.push_back(u(r, c));
      }
    CHOLPK(ap.data(), static_cast<int>(ap.size()), n);
    EXPECT_TRUE(same_bits(ap, want)) << "n=" << n << " U(n,n)=" << ap.back() << ", want " << want.back();
  }
}

// ---- INVRT -------------------------------------------------------------------

TEST(Invrt, TwoByTwoExample) {
  auto a = from_rows(2, {2, 1, 1, 1});
  INVRT(a.data(), 2, 2);
  EXPECT_EQ(a, from_rows(2, {1, -1, -1, 2}));
}

struct PivotCase {
  double p;
  bool stops;
};

TEST(Invrt, PivotThresholdIsStrictAndNaNPasses) {
  const double tiny = 1.0e-12;
  ASSERT_EQ(bits(tiny), 0x3D719799812DEA11u);
  const PivotCase cases[] = {
      {tiny, false},  {-tiny, false}, {std::nextafter(tiny, 0.0), true},
      {0.99e-12, true}, {-0.99e-12, true}, {0.0, true},
      {-0.0, true},   {NaN, false},   {INF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    double a = c.p;
    if (c.stops) {
      EXPECT_STOPS_WITH(INVRT(&a, 1, 1), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
    } else {
      INVRT(&a, 1, 1);
      EXPECT_EQ(bits(a), bits(1.0 / c.p));
    }
  }
}

TEST(Invrt, SmallPivotAfterTheFirstStops) {
  auto a = from_rows(2, {1, 2, 2, 4});
  EXPECT_STOPS_WITH(INVRT(a.data(), 2, 2), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
  auto p = from_rows(2, {0, 1, 1, 0});
  EXPECT_STOPS_WITH(INVRT(p.data(), 2, 2), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
}

TEST(Invrt, OrderLargerThanLeadingDimensionStops) {
  std::vector<double> a(4, 1.0);
  EXPECT_STOPS_WITH(INVRT(a.data(), 1, 2), "0MATRIX DIMENSION LARGER THAN DECLARED");
}

TEST(Invrt, NonPositiveOrderTouchesNothing) {
  std::vector<double> a{0, 0, 0, 0};
  INVRT(a.data(), 2, 0);
  INVRT(a.data(), 2, -1);
  EXPECT_EQ(a, (std::vector<double>{0, 0, 0, 0}));
}

TEST(Invrt, RowsBeyondTheOrderAreNotTouched) {
  // ld = 3, n = 2: row 3 of each column holds a marker.
  std::vector<double> a{2, 1, 77, 1, 1, 88};
  INVRT(a.data(), 3, 2);
  EXPECT_EQ(a, (std::vector<double>{1, -1, 77, -1, 2, 88}));
}

// The inverse of a triangular matrix keeps an exactly zero triangle.
TEST(Invrt, TriangularInputKeepsItsZeroTriangle) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n : {2, 3, 6, 11}) {
    for (bool lower : {true, false}) {
      std::vector<double> a(n * n, 0.0);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (i == j)
            a[j * n + i] = 1.5 + u(gen);
          else if ((i > j) == lower)
            a[j * n + i] = u(gen);
      auto inv = a;
      INVRT(inv.data(), n, n);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          if (i != j && (i > j) != lower) {
            EXPECT_EQ(bits(inv[j * n + i]), bits(0.0));
          }
          double s = 0;
          for (int k = 0; k < n; ++k) s += inv[k * n + i] * a[j * n + k];
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
  }
}

TEST(Invrt, ZeroInPivotRowKeepsMinusZero) {
  // Row 1 holds -0 in column 2: column 2 is passed over at step 1, so its -0
  // stays; eliminating with it would leave +0.
  auto a = from_rows(2, {2, -0.0, -1, 4});
  INVRT(a.data(), 2, 2);
  EXPECT_EQ(a, from_rows(2, {0.5, 0, 0.125, 0.25}));
  EXPECT_EQ(bits(a[2]), bits(-0.0));
}

TEST(Invrt, ZeroInPivotRowAvoidsZeroTimesInfinity) {
  // Column 1 becomes (1, inf) at step 1; row 1 holds 0 in column 2, so
  // a(2,2) is not given 1 - inf * 0.
  auto a = from_rows(2, {1, 0, INF, 1});
  INVRT(a.data(), 2, 2);
  EXPECT_EQ(a[3], 1.0);
  EXPECT_EQ(bits(a[2]), bits(0.0));
}

// A pivot of the second block of 64.
TEST(Invrt, SmallPivotInALaterBlockStops) {
  const int n = 70;
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i) a[i * n + i] = i == 66 ? 0.5e-12 : 1.0;
  EXPECT_STOPS_WITH(INVRT(a.data(), n, n), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
  EXPECT_STOPS_WITH(invrt_literal(a.data(), n, n), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
  EXPECT_STOPS_WITH(invrt_literal(a.data(), n - 1, n), "0MATRIX DIMENSION LARGER THAN DECLARED");
}

// Lower triangular, pivots in blocks of two: column 3's zeros above its block
// turn -0 under the pivot -2, and step 4 (its multiplier -0.5 times the +0
// of column 4) turns them +0 again; the blocked form must not pass over
// them as zeros that a signed zero leaves alone.
TEST(Invrt, ANegativePivotTurnsTheZerosAboveItsBlockNegative) {
  const auto a = from_rows(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, 0, 0, 0, 1, 1});
  auto want = a, got = a;
  invrt_literal(want.data(), 4, 4);
  invrt_blocked(got.data(), 4, 4, 2);
  EXPECT_EQ(bits(want[2 * 4 + 0]), bits(0.0));
  EXPECT_EQ(bits(want[2 * 4 + 1]), bits(0.0));
  EXPECT_TRUE(same_bits(want, got));
}

// ---- INVRTP ------------------------------------------------------------------

std::vector<double> random_matrix(std::mt19937_64& gen, int n, double diag) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[j * n + i] = u(gen) + (i == j ? diag : 0.0);
  return a;
}

TEST(Invrtp, SameBitsAsInvrtWheneverInvrtSucceeds) {
  std::mt19937_64 gen(42);
  for (int n = 1; n <= 12; ++n)
    for (int rep = 0; rep < 20; ++rep) {
      // Some dominant, some merely well-conditioned.
      auto a = random_matrix(gen, n, rep % 2 ? 3.0 : 0.5);
      auto x = a, y = a;
      INVRT(x.data(), n, n);
      INVRTP(y.data(), n, n);
      EXPECT_TRUE(same_bits(x, y)) << "n=" << n << " rep=" << rep;
    }
  // Exact zeros and triangles follow INVRT's skips as well.
  auto t = from_rows(3, {2, 0, 0, -1, 4, -0.0, 0, 3, 5});
  auto x = t, y = t;
  INVRT(x.data(), 3, 3);
  INVRTP(y.data(), 3, 3);
  EXPECT_TRUE(same_bits(x, y));
}

TEST(Invrtp, PermutationMatricesInvertToTheirTranspose) {
  for (int n : {2, 3, 4}) {
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = i;
    do {
      std::vector<double> q(n * n, 0.0);
      for (int i = 0; i < n; ++i) q[perm[i] * n + i] = 1.0;  // row i has its 1 in column perm[i]
      auto inv = q;
      INVRTP(inv.data(), n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(inv[j * n + i], q[i * n + j]);
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
}

// The canonical transformation of R = diag(1, 2) with a diagonal S is a
// permutation scaled by 1/sqrt of the diagonal: its natural first pivot is 0.
TEST(Invrtp, ScaledPermutationOfTheDiagonalCase) {
  auto q = from_rows(2, {0, 1 / std::sqrt(2.0), 1, 0});
  auto inv = q;
  INVRTP(inv.data(), 2, 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      double s = 0;
      for (int k = 0; k < 2; ++k) s += inv[k * 2 + i] * q[j * 2 + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
    }
}

TEST(Invrtp, InvertibleMatricesWithSmallNaturalPivots) {
  std::mt19937_64 gen(7);
  for (int n = 2; n <= 9; ++n)
    for (int rep = 0; rep < 10; ++rep) {
      auto a = random_matrix(gen, n, 0.0);
      const int k = rep % (n - 1);
      a[k * n + k] = rep % 3 ? 0.0 : 1e-13;  // a small natural pivot at step k+1
      if (k > 0) {
        // Make the natural pivot at step k+1 vanish after elimination: row k
        // = row 0 on the first k+1 columns plus something afterwards.
        for (int j = 0; j <= k; ++j) a[j * n + k] = a[j * n + 0];
      }
      auto inv = a;
      INVRTP(inv.data(), n, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double s = 0;
          for (int l = 0; l < n; ++l) s += inv[l * n + i] * a[j * n + l];
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << "n=" << n << " rep=" << rep;
        }
    }
}

TEST(Invrtp, FirstOfEqualCandidatesIsChosen) {
  // Column 1 below a zero pivot holds 2 and -2: row 2 is taken. Both orders
  // give the same inverse; the result is checked exactly.
  auto a = from_rows(3, {0, 1, 0, 2, 0, 1, -2, 0, 1});
  auto inv = a;
  INVRTP(inv.data(), 3, 3);
  EXPECT_EQ(inv, from_rows(3, {0, 0.25, -0.25, 1, 0, 0, 0, 0.5, 0.5}));
}

TEST(Invrtp, SingularMatrixStops) {
  auto a = from_rows(2, {1, 2, 2, 4});
  EXPECT_STOPS_WITH(INVRTP(a.data(), 2, 2), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
  std::vector<double> z(9, 0.0);
  EXPECT_STOPS_WITH(INVRTP(z.data(), 3, 3), "0DIAGONAL ELEMENT = 0 ENCOUNTERED IN SUBR INVRT");
  EXPECT_STOPS_WITH(INVRTP(z.data(), 1, 2), "0MATRIX DIMENSION LARGER THAN DECLARED");
}

TEST(Invrtp, NonPositiveOrderTouchesNothing) {
  std::vector<double> a{3, 4};
  INVRTP(a.data(), 2, 0);
  INVRTP(a.data(), 2, -3);
  EXPECT_EQ(a, (std::vector<double>{3, 4}));
}

// ---- MATPRD ------------------------------------------------------------------

TEST(Matprd, FourShapesOfProduct) {
  auto a = from_rows(2, {1, 2, 3, 4});
  auto b = from_rows(2, {5, 6, 7, 8});
  std::vector<double> c(4, -1.0);
  MATPRD(2, 2, 2, c.data(), a.data(), b.data(), 0, 0);
  EXPECT_EQ(c, from_rows(2, {19, 22, 43, 50}));
  MATPRD(2, 2, 2, c.data(), a.data(), b.data(), 1, 0);
  EXPECT_EQ(c, from_rows(2, {26, 30, 38, 44}));
  MATPRD(2, 2, 2, c.data(), a.data(), b.data(), 0, 1);
  EXPECT_EQ(c, from_rows(2, {17, 23, 39, 53}));
  MATPRD(2, 2, 2, c.data(), a.data(), b.data(), 1, 1);
  EXPECT_EQ(c, from_rows(2, {23, 31, 34, 46}));
}

TEST(Matprd, RectangularWithoutTransposeIsNotSizeTested) {
  // (3 x 2)(2 x 1).
  auto a = from_rows(3, {1, 2, 3, 4, 5, 6});
  std::vector<double> b{1, -1}, c(3);
  MATPRD(3, 2, 1, c.data(), a.data(), b.data(), 0, 0);
  EXPECT_EQ(c, (std::vector<double>{-1, -1, -1}));
}

TEST(Matprd, SumsFromPlusZeroInAscendingOrder) {
  // Every row of op(a) is {1, 1e16, -1e16} and column j of op(b) is 2^-(j-1)
  // throughout: 1 + 1e16 rounds to 1e16, so ascending order gives 0 in every
  // element where descending order gives 2^-(j-1). The stored a and b are
  // those that give op(a) and op(b) under each pair of flags; a flag not
  // obeyed gives sums that are not zero.
  const std::vector<double> rows = from_rows(3, {1, 1e16, -1e16, 1, 1e16, -1e16, 1, 1e16, -1e16});
  const std::vector<double> cols = from_rows(3, {1, 1, 1, 1e16, 1e16, 1e16, -1e16, -1e16, -1e16});
  const std::vector<double> scaled = from_rows(3, {1, 0.5, 0.25, 1, 0.5, 0.25, 1, 0.5, 0.25});
  const std::vector<double> scaled_t = from_rows(3, {1, 1, 1, 0.5, 0.5, 0.5, 0.25, 0.25, 0.25});
  for (int ta : {0, 1})
    for (int tb : {0, 1}) {
      SCOPED_TRACE("ta=" + std::to_string(ta) + " tb=" + std::to_string(tb));
      std::vector<double> c(9, -1.0);
      MATPRD(3, 3, 3, c.data(), (ta ? cols : rows).data(), (tb ? scaled_t : scaled).data(), ta, tb);
      for (double x : c) EXPECT_EQ(bits(x), bits(0.0)) << x;
      // Starting from the first product would keep -0.
      double mz = -0.0, one = 1.0, z = 7.0;
      MATPRD(1, 1, 1, &z, &mz, &one, ta, tb);
      EXPECT_EQ(bits(z), bits(0.0));
      // No product is skipped for a zero factor.
      double zero = 0.0, inf = INF;
      MATPRD(1, 1, 1, &z, &zero, &inf, ta, tb);
      EXPECT_TRUE(std::isnan(z));
    }
}

TEST(Matprd, EmptySizes) {
  std::vector<double> a(4, 1.0), b(4, 1.0), c{7, 7, 7, 7};
  MATPRD(2, 0, 2, c.data(), a.data(), b.data(), 0, 0);
  EXPECT_EQ(c, (std::vector<double>{0, 0, 0, 0}));
  c = {7, 7, 7, 7};
  MATPRD(0, 2, 2, c.data(), a.data(), b.data(), 0, 0);
  MATPRD(2, 2, 0, c.data(), a.data(), b.data(), 0, 0);
  MATPRD(2, 2, -1, c.data(), a.data(), b.data(), 0, 0);
  EXPECT_EQ(c, (std::vector<double>{7, 7, 7, 7}));
}

TEST(Matprd, NonConformingTransposeStops) {
  std::vector<double> a(6, 1.0), b(6, 1.0), c(6, 0.0);
  EXPECT_STOPS_WITH(MATPRD(2, 3, 2, c.data(), a.data(), b.data(), 1, 0),
                    "0ATTEMPT TO MULTIPLY NON-CONFORMING MATRICES");
  EXPECT_STOPS_WITH(MATPRD(2, 3, 2, c.data(), a.data(), b.data(), 0, 1),
                    "0ATTEMPT TO MULTIPLY NON-CONFORMING MATRICES");
}

// ---- The kernels' work storage ------------------------------------------------

// Work storage that cannot be had ends the run with condition 41, plain and
// 64-byte-aligned alike: 2^57 doubles fit the vector's size but no address
// space. (The sanitizer's allocator ends the process with its own report
// before new can throw.)
TEST(KernelWork, StorageThatCannotBeHadIsCondition41) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's new does not throw";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer's new does not throw";
#endif
#endif
  const size_t huge = size_t(1) << 57;
  for (bool aligned : {false, true}) {
    SCOPED_TRACE(aligned ? "aligned_work" : "work");
    recchild::TempDir dir;
    const recchild::Child c = recchild::run_child(dir, "kesta", [&] {
      // The storage's address goes out, so that no compiler may leave the
      // unused allocation out.
      auto returned = [](const double* p) { recchild::note("returned " + std::to_string(reinterpret_cast<uintptr_t>(p))); };
      if (aligned) {
        const auto w = aligned_work<double>(huge);
        returned(w.data());
      } else {
        const auto w = work<double>(huge);
        returned(w.data());
      }
    });
    EXPECT_EQ(c.status, 41);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "kesta: severe (41): insufficient virtual memory\n");
    EXPECT_EQ(c.notes, "");
  }
}

}  // namespace

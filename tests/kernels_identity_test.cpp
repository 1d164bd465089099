// The fast dense kernels and the fast sire solver against their literal loop
// nests, bit for bit in every output array, in every build (a LITERAL_KERNELS
// build too: each fast form is called by its own name). One table:
//
//   kernel x input kind x order x block size
//
// Each row (a kernel and an input kind) runs every order 1..64 and a spread
// up to 300, in an optimised build a few larger orders too (see reach()), each
// order with every block size of the kernel's sweep (the tuned one at every
// order, the others up to order 129), and the public name (CHOLPK, ...) once.
// The inputs include the A-inverse of a real pedigree (zelk run on a
// generated pedigree.dat), its Cholesky factor and the inverse of that
// factor, as kesta forms them.
//
// A row runs in a child process started as kesta starts (flush-to-zero and
// denormals-are-zero set, the listing on standard output): a kernel that
// stops ends the child, not the tests, and the sire solver's listing is
// compared too. One kind runs with gradual underflow instead, where
// subnormal values are values.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kesta/matrix/gauss_jordan.h"
#include "kesta/matrix/kernels.h"
#include "kesta/phases.h"
#include "kesta/sirsol.h"
#include "records/records.h"
#include "support/run.h"

#if defined(__SANITIZE_ADDRESS__)
#define IDENTITY_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDENTITY_SLOW_BUILD 1
#endif
#endif
#if !defined(__OPTIMIZE__)
#define IDENTITY_SLOW_BUILD 1
#endif

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

#ifdef IDENTITY_SLOW_BUILD
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// How far up a table row goes: every order 1..64 always, then a spread
// around the powers of two up to 129 (Short) or 300 (Full), and with Large
// two larger orders too.
enum class Reach { Short, Full, Large };

std::vector<int> orders(Reach reach) {
  std::vector<int> o;
  for (int n = 1; n <= 64; ++n) o.push_back(n);
  for (int n : {65, 96, 127, 128, 129}) o.push_back(n);
  if (reach != Reach::Short)
    for (int n : {200, 255, 256, 257, 300}) o.push_back(n);
  if (reach == Reach::Large)
    for (int n : {511, 700}) o.push_back(n);
  return o;
}
constexpr int kPedigreeBulls = 720;  // above the largest order
// Block sizes other than the tuned one run up to this order.
constexpr int kSweepOrders = 129;

// ---- Input kinds ---------------------------------------------------------------

enum class Kind {
  Random,          // dense, dominant diagonal, not symmetric
  Pedigree,        // leading block of a real A-inverse (sparse, exact zeros)
  Factor,          // its Cholesky factor L (lower triangular, +0 above)
  FactorInverse,   // L^-1 as INVRT leaves it (exact zeros above and below)
  Diagonal,        // exactly repeated positive values, zeros of both signs off it
  Zeros,           // random with most elements +0 or -0 and decoupled rows
  Repeated,        // a rotated diagonal of 2s and 3s plus rank one
  Blocks,          // one symmetric block repeated down the diagonal
  Tiny,            // random scaled by 2^-500
  Huge,            // random scaled by 2^+500
  Graded,          // D random D, D = 2^0 .. 2^120 along the diagonal
  NonFinite,       // random with a NaN below the diagonal and an infinity above
  Indefinite,      // random with a small diagonal: not positive definite
  Tridiagonal,     // diagonal of both signs, some zeros beside it
  Lower,           // lower triangular: pivots of both signs, signed zeros, subnormals
  LowerNonFinite,  // Lower with an infinity or a NaN among the multipliers
  LowerGradual,    // Lower, run with gradual underflow (subnormals are values)
  Upper,           // upper triangular, +0 below
  Sprinkled,       // random with 0, -0, +-inf, NaN and 1e-300 off the diagonal
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Random: return "random";
    case Kind::Pedigree: return "pedigree";
    case Kind::Factor: return "factor";
    case Kind::FactorInverse: return "factor_inverse";
    case Kind::Diagonal: return "diagonal";
    case Kind::Zeros: return "signed_zeros";
    case Kind::Repeated: return "repeated";
    case Kind::Blocks: return "blocks";
    case Kind::Tiny: return "tiny";
    case Kind::Huge: return "huge";
    case Kind::Graded: return "graded";
    case Kind::NonFinite: return "non_finite";
    case Kind::Indefinite: return "indefinite";
    case Kind::Tridiagonal: return "tridiagonal";
    case Kind::Lower: return "lower";
    case Kind::LowerNonFinite: return "lower_non_finite";
    case Kind::LowerGradual: return "lower_gradual_underflow";
    case Kind::Upper: return "upper";
    case Kind::Sprinkled: return "sprinkled";
  }
  return "?";
}

// A column-major n x n matrix, 0-based.
struct Mat {
  int n = 0;
  std::vector<double> v;
  explicit Mat(int n_ = 0, double fill = 0.0) : n(n_), v(static_cast<size_t>(n_) * n_, fill) {}
  double& operator()(int i, int j) { return v[static_cast<size_t>(j) * n + i]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(j) * n + i]; }
};

// The bulls' A-inverse of a generated pedigree of kPedigreeBulls bulls as
// zelk writes it and kesta assembles it: each coefficient read in single
// precision and added, widened, in file order; the pairs (i, j), i <= j, of
// the bulls only (group equations come after them). Symmetric.
const Mat& pedigree_ainverse() {
  static Mat a = [] {
    const int N = kPedigreeBulls;
    std::mt19937_64 gen(1954);
    std::uniform_real_distribution<double> u(0, 1);
    std::string ped;
    auto id = [](int k) { return 10000 + 7 * k; };  // bull k (1-based), ascending
    for (int k = 1; k <= N; ++k) {
      // Ancestors among the older bulls, some unknown, some IDs not in the
      // file (unknown too, through the search); years ascend with k.
      auto ancestor = [&](double known) -> int {
        if (k == 1 || u(gen) >= known) return u(gen) < 0.2 ? 3 : 0;
        const int lo = k > 150 ? k - 150 : 1;
        return id(lo + static_cast<int>(u(gen) * (k - lo)));
      };
      const int sire = ancestor(0.85), mgs = ancestor(0.7), mggs = ancestor(0.5);
      char line[80];
      snprintf(line, sizeof line, "%9d %9d %9d %9d H %4d\n", id(k), sire, mgs, mggs, 1970 + k * 40 / N);
      ped += line;
    }
    Mat m(N);
    const std::string dir = make_tempdir();
    write_file(dir, "pedigree.dat", ped);
    RunResult r = run_in(dir, ZELK_BIN);
    const std::string coef = read_file(dir, "zelk.coef");
    std::filesystem::remove_all(dir);
    if (r.status != 0 || coef.size() != static_cast<size_t>(N) * 25 * 21) {
      ADD_FAILURE() << "zelk on the generated pedigree: status " << r.status << "\n" << r.out << r.err;
      // The identity in its place keeps the factor's inversion from stopping.
      for (int i = 0; i < N; ++i) m(i, i) = 1.0;
      return m;
    }
    for (size_t p = 0; p + 21 <= coef.size(); p += 21) {
      const int i = std::atoi(coef.substr(p, 5).c_str()), j = std::atoi(coef.substr(p + 5, 5).c_str());
      const float x = std::strtof(coef.substr(p + 10, 10).c_str(), nullptr);
      if (i < 1 || i > j || j > N) continue;
      m(i - 1, j - 1) += static_cast<double>(x);
      if (i != j) m(j - 1, i - 1) = m(i - 1, j - 1);
    }
    return m;
  }();
  return a;
}

Mat leading_block(const Mat& a, int n) {
  Mat b(n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) b(i, j) = a(i, j);
  return b;
}

// The packed upper triangle by rows of a.
std::vector<double> packed_upper(const Mat& a) {
  std::vector<double> ap;
  ap.reserve(static_cast<size_t>(a.n) * (a.n + 1) / 2);
  for (int r = 0; r < a.n; ++r)
    for (int c = r; c < a.n; ++c) ap.push_back(a(r, c));
  return ap;
}

// The factor and its inverse of the pedigree block of order n, formed as
// kesta forms them (literal kernels: these are inputs, not results).
struct PedigreeFactors {
  Mat L, Linv;
};
const PedigreeFactors& pedigree_factors(int n) {
  static std::map<int, PedigreeFactors> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::vector<double> ap = packed_upper(leading_block(pedigree_ainverse(), n));
  cholpk_literal(ap.data(), static_cast<int>(ap.size()), n);
  PedigreeFactors f{Mat(n), Mat(n)};
  size_t p = 0;
  for (int c = 0; c < n; ++c)
    for (int r = c; r < n; ++r) f.L(r, c) = ap[p++];
  f.Linv = f.L;
  invrt_literal(f.Linv.v.data(), n, n);
  return cache.emplace(n, std::move(f)).first->second;
}

// The seed of input `which` of a case; failure reports name it.
unsigned seed_of(Kind kind, int n, int which) {
  return 1000003u * (static_cast<unsigned>(kind) + 1) + 7919u * n + which;
}

Mat make(Kind kind, int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  auto random = [&] {
    Mat a(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) a(i, j) = u(gen) + (i == j ? n : 0.0);
    return a;
  };
  // Lower triangular over several blocks of pivots and every length of row
  // stretch: pivots of both signs (so the scaled zeros above them carry both
  // signs), zeros of both signs above and below the diagonal, and subnormal
  // values in either triangle (zero or not, depending on the floating-point
  // mode).
  auto lower = [&] {
    Mat a(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        if (i < j)
          a(i, j) = (i * 3 + j) % 5 ? 0.0 : -0.0;
        else if (i == j)
          a(i, j) = (j % 3 ? 2.0 : -2.0) + u(gen);
        else
          a(i, j) = (i * 5 + j) % 11 == 0 ? ((i + j) % 2 ? 0.0 : -0.0) : u(gen) / n;
      }
    for (int k = 0; k < n / 10; ++k) {
      const int i = (k * 37 + 1) % n, j = (k * 53) % n;
      if (i != j) a(i, j) = k % 2 ? 1e-310 : -1e-310;
    }
    return a;
  };
  switch (kind) {
    case Kind::Random: return random();
    case Kind::Pedigree: return leading_block(pedigree_ainverse(), n);
    case Kind::Factor: return pedigree_factors(n).L;
    case Kind::FactorInverse: return pedigree_factors(n).Linv;
    case Kind::Diagonal: {
      Mat a(n);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          a(i, j) = i == j ? (1 + (i * 7) % 5) * (i % 2 ? 0.75 : 1.0) : (i + 2 * j) % 5 == 0 ? -0.0 : 0.0;
      return a;
    }
    case Kind::Zeros: {
      // Some 70% or 90% of the elements off the diagonal zero; rows and
      // columns 0, n/3, n/2 and n-1 zero off the diagonal (a zero scale in
      // the reduction, a zero h in the accumulation).
      Mat a = random();
      const int share = n % 2 ? 9 : 7;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          if (i == j) continue;
          const unsigned pick = static_cast<unsigned>(gen() % 10);
          const bool decoupled = i == 0 || j == 0 || i == n / 3 || j == n / 3 || i == n / 2 || j == n / 2 ||
                                 i == n - 1 || j == n - 1;
          if (decoupled || pick < static_cast<unsigned>(share)) a(i, j) = pick % 2 ? -0.0 : 0.0;
        }
      return a;
    }
    case Kind::Repeated: {
      // H D H + x x' with the reflection H = I - 2 w w' / w'w and D holding
      // 2 and 3 over and over: eigenvalues repeated up to the rounding of
      // the rotation, and a rank-one term on top.
      std::vector<double> w(n), x(n), lam(n), dw(n);
      double ww = 0, wdw = 0;
      for (int i = 0; i < n; ++i) {
        w[i] = u(gen), x[i] = u(gen) / 2, lam[i] = i % 4 == 3 ? 3.0 : 2.0;
        dw[i] = lam[i] * w[i];
        ww += w[i] * w[i];
        wdw += w[i] * dw[i];
      }
      Mat a(n);
      for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
          const double hdh = (i == j ? lam[i] : 0.0) - 2 * (w[i] * dw[j] + dw[i] * w[j]) / ww +
                             4 * w[i] * w[j] * wdw / (ww * ww);
          a(i, j) = a(j, i) = hdh + x[i] * x[j];
        }
      return a;
    }
    case Kind::Blocks: {
      const int b = 1 + n % 4;
      Mat blk(b);
      for (int j = 0; j < b; ++j)
        for (int i = j; i < b; ++i) blk(i, j) = blk(j, i) = i == j ? b + 1 + u(gen) : u(gen);
      Mat a(n);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          a(i, j) = i / b == j / b ? blk(i % b, j % b) : (i * 3 + j) % 7 == 0 ? -0.0 : 0.0;
      return a;
    }
    case Kind::Tiny:
    case Kind::Huge: {
      Mat a = random();
      for (double& x : a.v) x = std::ldexp(x, kind == Kind::Tiny ? -500 : 500);
      return a;
    }
    case Kind::Graded: {
      Mat a = random();
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a(i, j) = std::ldexp(a(i, j), 2 * ((i * 37) % 61) + 2 * ((j * 37) % 61));
      return a;
    }
    case Kind::NonFinite: {
      Mat a = random();
      if (n >= 2) {
        const int j = static_cast<int>(gen() % (n - 1)), i = j + 1 + static_cast<int>(gen() % (n - 1 - j));
        a(i, j) = NaN;
        const int j2 = 1 + static_cast<int>(gen() % (n - 1)), i2 = static_cast<int>(gen() % j2);
        a(i2, j2) = seed % 2 ? INF : -INF;
      }
      return a;
    }
    case Kind::Indefinite: {
      Mat a(n);
      for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) a(i, j) = a(j, i) = i == j ? 0.1 : u(gen);
      return a;
    }
    case Kind::Tridiagonal: {
      Mat a(n);
      for (int i = 0; i < n; ++i) {
        a(i, i) = (i * 37) % 11 - 5.0;
        if (i + 1 < n) a(i + 1, i) = a(i, i + 1) = i % 4 ? 1.0 / (i + 1) : 0.0;
      }
      return a;
    }
    case Kind::Lower:
    case Kind::LowerGradual: return lower();
    case Kind::LowerNonFinite: {
      Mat a = lower();
      a(n / 3 + 70 % (n - n / 3), n / 3) = n % 2 ? INF : NaN;  // below the diagonal, or on it
      return a;
    }
    case Kind::Upper: {
      Mat a = random();
      for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) a(i, j) = 0.0;
      return a;
    }
    case Kind::Sprinkled: {
      Mat a = random();
      const double odd[] = {0.0, -0.0, INF, -INF, NaN, 1e-300};
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const unsigned pick = static_cast<unsigned>(gen() % 41);
          if (i != j && pick < 6) a(i, j) = odd[pick];
        }
      return a;
    }
  }
  return Mat(n);
}

// ---- The one comparison --------------------------------------------------------

// Collects the differences of one table row: the first few in full.
struct Check {
  std::string where;         // order, seed and so on of the case in hand
  std::string text;          // the differences found
  int found = 0;
  char* shared = nullptr;    // where, for the parent of a child that ends early
  static constexpr size_t kShared = 256;

  void at(const std::string& w) {
    where = w;
    if (shared) snprintf(shared, kShared, "%s", w.c_str());
  }

  // Bit for bit, except that any two NaNs count as equal: the sign of a NaN
  // from two NaN operands (an input NaN meeting a generated one) is the
  // compiler's choice of operand order, and every NaN prints alike.
  void same(const std::string& what, const std::vector<double>& want, const std::vector<double>& got) {
    if (want.size() != got.size()) {
      note(what + ": sizes differ");
      return;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      if (std::isnan(want[i]) && std::isnan(got[i])) continue;
      if (std::memcmp(&want[i], &got[i], sizeof(double)) == 0) continue;
      char b[160];
      snprintf(b, sizeof b, ": first difference at [%zu]: literal %a, fast %a", i, want[i], got[i]);
      note(what + b);
      return;
    }
  }
  void same_text(const std::string& what, const std::string& want, const std::string& got) {
    if (want != got) note(what + " differs:\n" + want + "---\n" + got);
  }
  void note(const std::string& line) {
    if (found++ < 12) text += where + " " + line + "\n";
  }
};

#ifdef RECORDS_GCOV_DUMP
extern "C" void __gcov_dump(void);
#endif

// Runs body in a child process started as kesta starts (gradual: with
// gradual underflow instead) and returns what it found, with a line for a
// child that did not end normally and the case it was in.
std::string in_child(const std::function<void(Check&)>& body, bool gradual) {
  int rep[2];
  if (pipe(rep) != 0) return "pipe failed";
  char* current =
      static_cast<char*>(mmap(nullptr, Check::kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  current[0] = 0;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(rep[0]);
    RUNSTART("kesta");
    if (gradual) _mm_setcsr(_mm_getcsr() & ~0x8040u);
    Check c;
    c.shared = current;
    body(c);
    if (!c.text.empty() && write(rep[1], c.text.data(), c.text.size()) < 0) _exit(3);
    close(rep[1]);
#ifdef RECORDS_GCOV_DUMP
    __gcov_dump();  // the coverage build: _exit would discard the child's counts
#endif
    _exit(0);
  }
  close(rep[1]);
  std::string text;
  char b[4096];
  for (ssize_t k; (k = read(rep[0], b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(k));
  close(rep[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    text += "the child ended with status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) +
            " during the case " + current + "\n";
  munmap(current, Check::kShared);
  return text;
}

// What f writes to the listing (standard output).
std::string listing_of(const std::function<void()>& f) {
  FILE* tmp = tmpfile();
  if (!tmp) return "no scratch file";
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(tmp), 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  rewind(tmp);
  std::string text;
  char b[4096];
  for (size_t k; (k = fread(b, 1, sizeof b, tmp)) > 0;) text.append(b, k);
  fclose(tmp);
  return text;
}

// Embeds a in an array of leading dimension ld >= n; the rows beyond n hold
// values no kernel may touch.
std::vector<double> with_leading_dimension(const Mat& a, int ld) {
  std::vector<double> x(static_cast<size_t>(ld) * a.n);
  for (int j = 0; j < a.n; ++j)
    for (int i = 0; i < ld; ++i) x[static_cast<size_t>(j) * ld + i] = i < a.n ? a(i, j) : 1000.0 + i + 0.5 * j;
  return x;
}
int leading_dimension(int n) { return n + (n % 3 == 1 ? 2 : 0); }

// ---- The block sizes ------------------------------------------------------------

// The sizes a fast form runs with at order n: the tuned one (its default)
// always, the others up to kSweepOrders (64 in a slow build).
template <class T>
std::vector<T> sweep(std::initializer_list<T> others, T tuned, int n) {
  std::vector<T> b{tuned};
  if (n <= (kSlowBuild ? 64 : kSweepOrders)) b.insert(b.end(), others);
  return b;
}

// ---- The kernels -------------------------------------------------------------

// CHOLPK on the packed upper triangle of the input.
void cholpk_case(Kind kind, int n, Check& c) {
  const std::vector<double> ap = packed_upper(make(kind, n, seed_of(kind, n, 0)));
  const int npk = static_cast<int>(ap.size());
  std::vector<double> want = ap, got = ap;
  cholpk_literal(want.data(), npk, n);
  CHOLPK(got.data(), npk, n);
  c.same("CHOLPK ap", want, got);
  for (int b : sweep({1, 2, 3, 8, 31, 64}, CHOLPK_BLOCK_ROWS, n)) {
    got = ap;
    cholpk_blocked(got.data(), npk, n, b);
    c.same("cholpk_blocked b=" + std::to_string(b) + " ap", want, got);
  }
}

// INVRT, leading dimension above the order for a third of the orders.
void invrt_case(Kind kind, int n, Check& c) {
  const int ld = leading_dimension(n);
  const std::vector<double> a = with_leading_dimension(make(kind, n, seed_of(kind, n, 0)), ld);
  std::vector<double> want = a, got = a;
  invrt_literal(want.data(), ld, n);
  INVRT(got.data(), ld, n);
  c.same("INVRT a", want, got);
  for (int b : sweep({1, 2, 3, 8, 31}, INVRT_BLOCK_PIVOTS, n)) {
    got = a;
    invrt_blocked(got.data(), ld, n, b);
    c.same("invrt_blocked b=" + std::to_string(b) + " a", want, got);
  }
}

// EIGVEC with z distinct from a and z the same array as a (as kesta calls
// it); the fast form in place with a rotation store that fills after one
// sweep (so that z is brought up to date between sweeps), after a few, and
// the tuned one. A slow build runs the distinct arrays up to order 64 only.
void eigvec_case(Kind kind, int n, Check& c) {
  const int nm = leading_dimension(n);
  const std::vector<double> a = with_leading_dimension(make(kind, n, seed_of(kind, n, 0)), nm);
  const size_t size = a.size();
  if (!kSlowBuild || n <= 64) {
    std::vector<double> a1 = a, a2 = a, d1(n, 9.0), d2(n, 9.0), e1(n), e2(n), z1(size, 5.0), z2(size, 5.0);
    eigvec_literal(nm, n, a1.data(), d1.data(), e1.data(), z1.data());
    EIGVEC(nm, n, a2.data(), d2.data(), e2.data(), z2.data());
    c.same("EIGVEC distinct d", d1, d2);
    c.same("EIGVEC distinct z", z1, z2);
    c.same("EIGVEC distinct a", a1, a2);
  }
  std::vector<double> a1 = a, d1(n, 9.0), e1(n);
  eigvec_literal(nm, n, a1.data(), d1.data(), e1.data(), a1.data());
  {
    std::vector<double> a2 = a, d2(n, 9.0), e2(n);
    EIGVEC(nm, n, a2.data(), d2.data(), e2.data(), a2.data());
    c.same("EIGVEC in place d", d1, d2);
    c.same("EIGVEC in place z", a1, a2);
  }
  for (size_t cap : sweep<size_t>({1, 100}, 0, n)) {
    std::vector<double> a2 = a, d2(n, 9.0), e2(n);
    eigvec_blocked(nm, n, a2.data(), d2.data(), e2.data(), a2.data(), cap);
    const std::string tag = "eigvec_blocked capacity=" + std::to_string(cap) + " in place ";
    c.same(tag + "d", d1, d2);
    c.same(tag + "z", a1, a2);
  }
}

// a := a L' then a := L a, as the canonical transformation chains them; the
// upper triangle of L holds NaN, which must never be read. For the pedigree
// row a is a dense matrix and L the pedigree's inverse factor, as kesta forms
// L^-1 K L^-T; the factor rows use their own triangle as L; every other row
// takes a and L of its kind.
void products_case(Kind kind, int n, Check& c) {
  Mat a(n), L(n);
  if (kind == Kind::Pedigree || kind == Kind::Factor || kind == Kind::FactorInverse) {
    a = make(Kind::Random, n, seed_of(kind, n, 0));
    L = kind == Kind::Factor ? pedigree_factors(n).L : pedigree_factors(n).Linv;
  } else {
    a = make(kind, n, seed_of(kind, n, 0));
    L = make(kind, n, seed_of(kind, n, 1));
  }
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) L(i, j) = NaN;
  std::vector<double> lit = a.v, got = a.v, w1(n, 7.0), w2(n, 7.0);
  mult_rows_linvt_literal(lit.data(), L.v.data(), w1.data(), n);
  mult_rows_linvt(got.data(), L.v.data(), w2.data(), n);
  c.same("mult_rows_linvt a", lit, got);
  for (int span : sweep({1, 7}, PRODUCT_SPAN, n)) {
    got = a.v;
    mult_rows_linvt_tiled(got.data(), L.v.data(), w2.data(), n, span);
    c.same("mult_rows_linvt_tiled span=" + std::to_string(span) + " a", lit, got);
  }
  // The next product from the same input either way.
  const std::vector<double> b = lit;
  mult_cols_linv_literal(lit.data(), L.v.data(), w1.data(), n);
  got = b;
  mult_cols_linv(got.data(), L.v.data(), w2.data(), n);
  c.same("mult_cols_linv a", lit, got);
  got = b;
  mult_cols_linv_tiled(got.data(), L.v.data(), w2.data(), n);
  c.same("mult_cols_linv_tiled a", lit, got);
}

// ---- SIRSOL ------------------------------------------------------------------

// One sire system: K (dense, dominant diagonal, not exactly symmetric), the
// A-inverse packed lower by rows, t traits (1..9 mostly, some counts from 10
// to 32, and 33, above the counts the solver has fixed loops for),
// right-hand sides and start values.
struct SireSystem {
  int n, t;
  std::vector<double> K, AP, lambda, Y, S0;
};

SireSystem sire_system(Kind kind, int n) {
  SireSystem s;
  s.n = n;
  s.t = n % 16 == 0 ? 33 : n % 16 == 8 ? 10 + n % 23 : 1 + (n + static_cast<int>(kind)) % 9;
  std::mt19937_64 gen(seed_of(kind, n, 2));
  std::uniform_real_distribution<double> u(-1, 1);
  // The relationships: the pedigree's, or a matrix of the kind with the
  // diagonal of an A-inverse; K of the kind where the kind shapes K too.
  Mat A(n), K(n);
  switch (kind) {
    case Kind::Pedigree: A = make(Kind::Pedigree, n, 0); break;
    case Kind::Diagonal:
    case Kind::Zeros:
    case Kind::Blocks:
    case Kind::NonFinite:
      A = make(kind, n, seed_of(kind, n, 0));
      for (int i = 0; i < n; ++i) A(i, i) = 1 + std::fabs(u(gen));
      break;
    default:
      A = make(Kind::Random, n, seed_of(kind, n, 0));
      for (int i = 0; i < n; ++i) A(i, i) = 1 + std::fabs(u(gen));
      for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) A(i, j) = u(gen) < 0.6 ? (u(gen) < 0 ? -0.0 : 0.0) : A(i, j) / n;
      break;
  }
  const bool k_of_kind = kind == Kind::Diagonal || kind == Kind::Zeros || kind == Kind::Blocks;
  K = make(k_of_kind ? kind : Kind::Random, n, seed_of(kind, n, 1));
  // A non-finite coefficient where a tile of the next block reads it (above
  // the diagonal), where a tail reads it (below), or in the first column.
  if (kind == Kind::NonFinite && n >= 3) {
    if (n % 3 == 0)
      K(2, n - 1) = INF;
    else if (n % 3 == 1)
      K(n - 1, 1) = NaN;
    else
      K(n - 1, 0) = INF;
  }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) s.AP.push_back(A(r, c));
  s.K = K.v;
  for (int l = 0; l < s.t; ++l) s.lambda.push_back(0.5 + std::fabs(u(gen)));
  for (int l = 0; l < s.t; ++l) {
    // With tiny right-hand sides the single-precision squares of the
    // changes flush to zero after a few rounds, which ends the iteration;
    // huge ones stay below their overflow.
    const int scale = kind == Kind::Tiny ? -56 : kind == Kind::Huge ? 56 : kind == Kind::Graded ? 8 * (l % 11) - 40 : 0;
    for (int i = 0; i < n; ++i) s.Y.push_back(l % 7 == 6 ? 0.0 : std::ldexp(u(gen), scale));  // some all-zero traits
  }
  for (size_t i = 0; i < s.Y.size(); ++i) {
    double x = n % 2 ? 0.0 : s.Y[i] * 0.1;
    if (kind == Kind::Zeros && i % 3 == 0) x = -0.0;
    s.S0.push_back(x);
  }
  return s;
}

typedef void (*SireSolver)(const double*, const double*, const double*, const double*, double*, double*, double*,
                           double*, double*, int, int);

// The solver's listing and every array it writes.
struct SireRun {
  std::string listing;
  std::vector<double> S, WK, DG, u, v;
};

SireRun solve(SireSolver f, const SireSystem& s) {
  SireRun r;
  r.S = s.S0;
  r.WK.assign(s.S0.size(), 7.0);
  r.DG.assign(s.n, 7.0);
  r.u.assign(s.t, 7.0);
  r.v.assign(s.t, 7.0);
  r.listing = listing_of([&] {
    f(s.K.data(), s.AP.data(), s.lambda.data(), s.Y.data(), r.S.data(), r.WK.data(), r.DG.data(), r.u.data(),
      r.v.data(), s.n, s.t);
  });
  return r;
}

void sirsol_case(Kind kind, int n, Check& c) {
  const SireSystem s = sire_system(kind, n);
  c.at(c.where + " t=" + std::to_string(s.t));
  const SireRun want = solve(sirsol_literal, s);
  const struct {
    const char* name;
    SireSolver f;
  } forms[] = {{"SIRSOL", SIRSOL}, {"sirsol_overlapped", sirsol_overlapped}};
  for (const auto& form : forms) {
    const SireRun got = solve(form.f, s);
    const std::string name = form.name;
    c.same_text(name + " listing", want.listing, got.listing);
    c.same(name + " S", want.S, got.S);
    c.same(name + " WK", want.WK, got.WK);
    c.same(name + " DG", want.DG, got.DG);
    c.same(name + " u", want.u, got.u);
    c.same(name + " v", want.v, got.v);
  }
}

// ---- The table ---------------------------------------------------------------

enum class Kernel { CHOLPK, INVRT, EIGVEC, PRODUCTS, SIRSOL };

const char* kernel_name(Kernel k) {
  switch (k) {
    case Kernel::CHOLPK: return "CHOLPK";
    case Kernel::INVRT: return "INVRT";
    case Kernel::EIGVEC: return "EIGVEC";
    case Kernel::PRODUCTS: return "products";
    case Kernel::SIRSOL: return "SIRSOL";
  }
  return "?";
}

struct Row {
  Kernel kernel;
  Kind kind;
};

// The orders a row runs. In an optimised build every row goes up to 300, and
// the rows of the inputs kesta gives each kernel at large orders (all rows
// of CHOLPK, which is cheap) further. An unoptimised or sanitizer build is
// some twenty times slower: there one row per kernel, of the input kesta
// gives it, goes up to 300 and the others stop at 129.
Reach reach(const Row& r) {
  if (kSlowBuild) {
    switch (r.kernel) {
      case Kernel::CHOLPK: return r.kind == Kind::Pedigree ? Reach::Full : Reach::Short;
      case Kernel::INVRT: return r.kind == Kind::Factor ? Reach::Full : Reach::Short;
      case Kernel::EIGVEC: return r.kind == Kind::Random ? Reach::Full : Reach::Short;
      case Kernel::PRODUCTS: return r.kind == Kind::Pedigree ? Reach::Full : Reach::Short;
      case Kernel::SIRSOL: return r.kind == Kind::Pedigree ? Reach::Full : Reach::Short;
    }
    return Reach::Short;
  }
  bool large = false;
  switch (r.kernel) {
    case Kernel::CHOLPK: large = true; break;
    case Kernel::INVRT: large = r.kind == Kind::Factor || r.kind == Kind::Random; break;
    case Kernel::EIGVEC: large = r.kind == Kind::Pedigree || r.kind == Kind::Random; break;
    case Kernel::PRODUCTS: large = r.kind == Kind::Pedigree || r.kind == Kind::Zeros; break;
    case Kernel::SIRSOL: large = r.kind == Kind::Pedigree || r.kind == Kind::Random || r.kind == Kind::Zeros; break;
  }
  return large ? Reach::Large : Reach::Full;
}

// Which kinds each kernel takes. CHOLPK reads the upper triangle only, so the
// triangular kinds are no input of its; INVRT stops on a pivot below
// 1.0e-12, which every tiny matrix has and the indefinite and tridiagonal
// ones may meet; EIGVEC reads the lower triangle only; SIRSOL takes the
// kinds that shape a sire system.
bool takes(Kernel k, Kind d) {
  const bool triangular = d == Kind::Factor || d == Kind::FactorInverse || d == Kind::Lower ||
                          d == Kind::LowerNonFinite || d == Kind::LowerGradual || d == Kind::Upper;
  switch (k) {
    case Kernel::CHOLPK: return !triangular;
    case Kernel::INVRT: return d != Kind::Tiny && d != Kind::Indefinite && d != Kind::Tridiagonal;
    case Kernel::EIGVEC:
      return d != Kind::Lower && d != Kind::LowerNonFinite && d != Kind::LowerGradual && d != Kind::Upper &&
             d != Kind::Sprinkled;
    case Kernel::PRODUCTS: return true;
    case Kernel::SIRSOL:
      return !triangular && d != Kind::Repeated && d != Kind::Indefinite && d != Kind::Tridiagonal &&
             d != Kind::Sprinkled;
  }
  return false;
}

std::vector<Row> table() {
  std::vector<Row> rows;
  for (Kernel k : {Kernel::CHOLPK, Kernel::INVRT, Kernel::EIGVEC, Kernel::PRODUCTS, Kernel::SIRSOL})
    for (int d = 0; d <= static_cast<int>(Kind::Sprinkled); ++d)
      if (takes(k, static_cast<Kind>(d))) rows.push_back({k, static_cast<Kind>(d)});
  return rows;
}

void PrintTo(const Row& r, std::ostream* os) { *os << kernel_name(r.kernel) << " on " << kind_name(r.kind); }

class KernelIdentity : public testing::TestWithParam<Row> {};

TEST_P(KernelIdentity, SameBitsAsTheLiteralFormAtEveryOrderAndBlockSize) {
  const Row row = GetParam();
  const std::string found = in_child(
      [&](Check& c) {
        for (int n : orders(reach(row))) {
          // A non-finite system never converges: 2000 rounds, small orders only.
          if (row.kernel == Kernel::SIRSOL && row.kind == Kind::NonFinite && n > 16) break;
          c.at(std::string(kernel_name(row.kernel)) + " " + kind_name(row.kind) + " n=" + std::to_string(n) +
               " seed=" + std::to_string(seed_of(row.kind, n, 0)));
          switch (row.kernel) {
            case Kernel::CHOLPK: cholpk_case(row.kind, n, c); break;
            case Kernel::INVRT: invrt_case(row.kind, n, c); break;
            case Kernel::EIGVEC: eigvec_case(row.kind, n, c); break;
            case Kernel::PRODUCTS: products_case(row.kind, n, c); break;
            case Kernel::SIRSOL: sirsol_case(row.kind, n, c); break;
          }
        }
      },
      row.kind == Kind::LowerGradual);
  EXPECT_EQ(found, "");
}

INSTANTIATE_TEST_SUITE_P(Table, KernelIdentity, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<Row>& p) {
                           return std::string(kernel_name(p.param.kernel)) + "_" + kind_name(p.param.kind);
                         });

// The programs' floating-point mode for the life of a test.
struct ProgramFpMode {
  unsigned saved = _mm_getcsr();
  ProgramFpMode() { _mm_setcsr(saved | 0x8040); }  // flush-to-zero, denormals-are-zero
  ~ProgramFpMode() { _mm_setcsr(saved); }
};

// The inputs are what they claim to be: the pedigree's A-inverse is sparse
// and its factor reproduces it; the factor inverse keeps exact zeros above
// the diagonal and has some below it.
TEST(KernelIdentityInputs, PedigreeMatricesAreSparseWithExactZeros) {
  ProgramFpMode mode;
  const Mat& a = pedigree_ainverse();
  ASSERT_EQ(a.n, kPedigreeBulls);
  size_t zeros = 0, diag_below_one = 0;
  for (int j = 0; j < a.n; ++j) {
    diag_below_one += a(j, j) < 1.0;
    for (int i = 0; i < a.n; ++i) zeros += a(i, j) == 0.0;
  }
  EXPECT_EQ(diag_below_one, 0u);
  EXPECT_GT(zeros, a.v.size() * 9 / 10);
  EXPECT_LT(zeros, a.v.size() - 2 * static_cast<size_t>(a.n));
  const int n = 200;
  const PedigreeFactors& f = pedigree_factors(n);
  double worst = 0;
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = 0;
      for (int k = 0; k <= j; ++k) s += f.L(i, k) * f.L(j, k);
      worst = std::max(worst, std::fabs(s - a(i, j)));
    }
  EXPECT_LT(worst, 1e-12);
  size_t above_zero = 0, below_zero = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double x = f.Linv(i, j);
      if (i < j) above_zero += x == 0.0;
      if (i > j) below_zero += x == 0.0;
    }
  EXPECT_EQ(above_zero, static_cast<size_t>(n) * (n - 1) / 2);
  EXPECT_GT(below_zero, 0u);
}

}  // namespace

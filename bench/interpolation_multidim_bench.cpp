// Cost of evaluating point-wise functions of two and three arguments by each
// method, on a grid of 100 x 100 (or 20 x 20 x 20) points and on as many
// scattered points. Prints nanoseconds per evaluation and the heap
// allocations made while evaluating (counted by replacing the global
// operator new): zero for nearest, Shepard and multilinear; the modified
// Shepard search allocates its result set.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "zorvan_internal.h"

namespace {


std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The data points: a grid with the first argument fastest, or uniform
// random points in the same box.
std::vector<std::vector<double>> points(int n, int per_axis, bool grid) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(0, 1);
  int count = static_cast<int>(std::pow(per_axis, n));
  std::vector<std::vector<double>> result(static_cast<std::size_t>(count), std::vector<double>(n));
  for (int j = 0; j < count; j++) {
    int rest = j;
    for (int i = 0; i < n; i++) {
      result[j][i] = grid ? static_cast<double>(rest % per_axis) / (per_axis - 1) : coordinate(random);
      rest /= per_axis;
    }
  }
  return result;
}

function_t *define(const std::string &name, int n, bool grid, const char *method) {
  std::string line = "FUNCTION " + name + (n == 2 ? "(x,y)" : "(x,y,z)") + " INTERPOLATION " + method +
                     " SHEPARD_RADIUS 0.1 DATA";
  for (const auto &p : points(n, n == 2 ? 100 : 20, grid)) {
    double value = 0;
    for (double c : p) {
      line += " " + number(c);
      value += std::sin(3 * c);
    }
    line += " " + number(value);
  }
  zorvan_get_next_token(line.data());
  if (zorvan_parse_function() != 0) {
    zorvan_pop_errors();
    std::exit(1);
  }
  return zorvan_get_function_ptr(name.c_str());
}

double measure(function_t *f, int evaluations, std::size_t *allocated) {
  double x[3] = {0.5, 0.5, 0.5};
  // The first evaluation prepares the function (allocating once).
  volatile double sink = zorvan_evaluate_function(f, x);
  std::size_t before = heap_allocations;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < evaluations; k++) {
    double s = 0.6180339887 * k;
    x[0] = s - std::floor(s);
    x[1] = 0.5 + 0.4 * std::sin(1e-3 * k);
    x[2] = 0.5 + 0.4 * std::cos(1e-3 * k);
    sink = sink + zorvan_evaluate_function(f, x);
  }
  auto stop = std::chrono::steady_clock::now();
  *allocated = heap_allocations - before;
  return std::chrono::duration<double, std::nano>(stop - start).count() / evaluations;
}

}  // namespace


int main() {
  for (const char *name : {"x", "y", "z"})
    if (zorvan_define_variable(name) == nullptr)
      return 1;
  const struct {
    const char *method;
    bool grid;
    int evaluations;
  } cases[] = {
      {"nearest", true, 1000000},          {"nearest", false, 1000000},
      {"bilinear", true, 1000000},         {"shepard", false, 2000},
      {"modified_shepard", false, 100000},
  };
  std::printf("%-18s %-5s %-4s %12s %12s\n", "method", "args", "data", "ns/eval", "allocations");
  int made = 0;
  for (int n : {2, 3}) {
    for (const auto &c : cases) {
      function_t *f = define("f" + std::to_string(++made), n, c.grid, c.method);
      std::size_t allocated = 0;
      double nanoseconds = measure(f, c.evaluations, &allocated);
      std::printf("%-18s %-5d %-4s %12.1f %12zu\n", c.method, n, c.grid ? "grid" : "scat", nanoseconds, allocated);
    }
  }
  zorvan_free_functions();
  zorvan_free_vars();
  return 0;
}

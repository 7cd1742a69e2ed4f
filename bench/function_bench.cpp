// Cost of evaluating user functions through expressions: algebraic bodies,
// nested calls and interpolated data (the kinds that material properties
// and loads use at every Gauss point). Prints nanoseconds per evaluation
// and the heap allocations made while evaluating (counted by replacing the
// global operator new), which must be zero.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "allocation_counter.h"
#include "zorvan_internal.h"

namespace {


double measure(const char *text, int evaluations, std::size_t *allocated) {
  expr_t expr;
  if (zorvan_parse_expression(text, &expr) != 0) {
    zorvan_pop_errors();
    std::exit(1);
  }
  var_t *x = zorvan_get_variable_ptr("x");
  // The first evaluation initialises the functions (allocating once).
  volatile double sink = zorvan_evaluate_expression(&expr);
  std::size_t before = heap_allocations;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < evaluations; k++) {
    *x->value = 0.25 + 1e-7 * k;
    sink = sink + zorvan_evaluate_expression(&expr);
  }
  auto stop = std::chrono::steady_clock::now();
  *allocated = heap_allocations - before;
  zorvan_destroy_expression(&expr);
  return std::chrono::duration<double, std::nano>(stop - start).count() / evaluations;
}

int define(const std::string &line) {
  std::string copy = line;
  zorvan_get_next_token(copy.data());
  if (zorvan_parse_function() != 0) {
    zorvan_pop_errors();
    return -1;
  }
  return 0;
}

}  // namespace


int main() {
  if (zorvan_define_variable("x") == nullptr)
    return 1;
  std::string table = "FUNCTION E_of_T(T) INTERPOLATION akima DATA";
  for (int k = 0; k <= 100; k++)
    table += " " + std::to_string(0.01 * k) + " " + std::to_string(200e9 * (1 - 0.001 * k * k));
  if (define("FUNCTION g(a,b) = a + 10*b") != 0 || define("FUNCTION f(a,b) = 100*a + b") != 0 ||
      define("FUNCTION lin(s) DATA 0 0 1 1 2 4") != 0 || define(table) != 0)
    return 1;
  // Data in vectors: the interpolator is set up again at every evaluation.
  std::string vx = "VECTOR vx SIZE 101 DATA", vy = "VECTOR vy SIZE 101 DATA";
  for (int k = 0; k <= 100; k++) {
    vx += " " + std::to_string(0.01 * k);
    vy += " " + std::to_string(1 + 0.5 * k);
  }
  for (std::string *line : {&vx, &vy}) {
    zorvan_get_next_token(line->data());
    if (zorvan_parse_vector_line() != 0) {
      zorvan_pop_errors();
      return 1;
    }
  }
  if (define("FUNCTION vec(s) VECTORS vx vy INTERPOLATION spline") != 0)
    return 1;

  const struct {
    const char *text;
    int evaluations;
  } cases[] = {
      {"g(x,2)", 10000000},
      {"f(g(x,2),3)", 10000000},
      {"lin(x)", 10000000},
      {"E_of_T(x)", 10000000},
      {"E_of_T(x)/(1+0.3)*lin(2*x)", 10000000},
      {"vec(x)", 1000000},
  };
  std::printf("%-40s %12s %12s\n", "expression", "ns/eval", "allocations");
  for (const auto &c : cases) {
    std::size_t allocated = 0;
    double nanoseconds = measure(c.text, c.evaluations, &allocated);
    std::printf("%-40s %12.1f %12zu\n", c.text, nanoseconds, allocated);
  }
  zorvan_free_functions();
  zorvan_free_vars();
  zorvan_free_vectors();
  return 0;
}

// Cost of evaluating parsed expressions, the hot path of every Gauss point.
// Prints nanoseconds per evaluation and the number of heap allocations made
// while evaluating (counted by replacing the global operator new), which
// must be zero. The functionals evaluate their integrand (an expression in
// y) tens of times per evaluation, each through the same allocation-free
// path; the GSL workspace that an adaptive integral or a solver needs is
// made once per functional evaluation with C's malloc, which this count
// does not see.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "allocation_counter.h"
#include "zorvan_internal.h"

namespace {


struct bench_case {
  const char *text;
  int evaluations;
};

double measure(const char *text, int evaluations, std::size_t *allocated) {
  expr_t expr;
  if (zorvan_parse_expression(text, &expr) != 0) {
    zorvan_pop_errors();
    std::exit(1);
  }
  var_t *x = zorvan_get_variable_ptr("x");
  volatile double sink = 0;
  std::size_t before = heap_allocations;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < evaluations; k++) {
    // The point moves, as it does from one Gauss point to the next.
    *x->value = 0.25 + 1e-9 * k;
    sink = sink + zorvan_evaluate_expression(&expr);
  }
  auto stop = std::chrono::steady_clock::now();
  *allocated = heap_allocations - before;
  zorvan_destroy_expression(&expr);
  return std::chrono::duration<double, std::nano>(stop - start).count() / evaluations;
}

}  // namespace


int main() {
  const struct {
    const char *name;
    double value;
  } variables[] = {{"E", 200e9}, {"nu", 0.3}, {"x", 0.25}, {"y", 0.5}};
  for (const auto &v : variables) {
    var_t *variable = zorvan_define_variable(v.name);
    if (variable == nullptr) {
      zorvan_pop_errors();
      return 1;
    }
    *variable->value = v.value;
  }

  const bench_case cases[] = {
      {"E/(1+nu)*(x^2+y^2)", 10000000},
      {"E/((1+nu)*(1-2*nu))*(1-nu)", 10000000},
      {"sqrt(x^2+y^2)*sin(x)+max(x,y,0.1)", 10000000},
      {"derivative(sin(y)*x,y,0.5)", 1000000},
      {"gauss_legendre(x*y^2+sin(y),y,0,1)", 1000000},
      {"integral(exp(-x*y^2),y,0,1)", 1000000},
      {"sum(x*y^2,y,1,20)", 1000000},
      {"root(y^2-x-1,y,0,2)", 300000},
      {"func_min((y-x)^2,y,0,1)", 300000},
  };
  std::printf("%-40s %12s %12s\n", "expression", "ns/eval", "allocations");
  for (const bench_case &c : cases) {
    std::size_t allocated = 0;
    double nanoseconds = measure(c.text, c.evaluations, &allocated);
    std::printf("%-40s %12.1f %12zu\n", c.text, nanoseconds, allocated);
  }
  zorvan_free_vars();
  return 0;
}

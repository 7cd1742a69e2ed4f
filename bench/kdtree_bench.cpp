// Cost of building and querying the k-d tree, for random points and for
// points in sorted order (a structured grid's nodes, x fastest, and 1-D data
// in increasing order), built in one balanced pass (kd_build) and by one-by-one
// insertion (kd_insert). One-by-one insertion of sorted points makes a tree as
// deep as it is long, so that build runs under a time budget: when the budget
// runs out the figure printed is extrapolated from the points inserted so far
// (the cost grows with the square of the count) and marked with '~'; query
// figures marked '~' ran out of their budget and are means over fewer queries.
// Query times are microseconds per query: random points in the box, points
// next to the tree's own points in their order, and range searches holding
// about ten points ("found": their mean count).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kdtree.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

struct point_cloud {
  std::string name;
  int dim;
  std::size_t n;
  std::vector<double> pos;
  double range;  // radius that holds about ten points
};

point_cloud random_cloud(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  point_cloud c{"random 3-D", 3, n, {}, std::cbrt(10.0 / (n * 4.18879))};
  c.pos.resize(3 * n);
  for (double &x : c.pos)
    x = u(rng);
  return c;
}

point_cloud grid_cloud(std::size_t n) {
  std::size_t side = std::size_t(std::llround(std::cbrt(double(n))));
  point_cloud c{"grid 3-D, node order", 3, side * side * side, {}, 1.4 / double(side)};
  for (std::size_t k = 0; k < side; k++)
    for (std::size_t j = 0; j < side; j++)
      for (std::size_t i = 0; i < side; i++) {
        c.pos.push_back(double(i) / double(side));
        c.pos.push_back(double(j) / double(side));
        c.pos.push_back(double(k) / double(side));
      }
  return c;
}

point_cloud sorted_line(std::size_t n) {
  point_cloud c{"sorted 1-D", 1, n, {}, 5.0 / double(n)};
  for (std::size_t i = 0; i < n; i++)
    c.pos.push_back(double(i) / double(n));
  return c;
}

struct build_result {
  kd_tree_t *tree;
  double seconds;
  bool extrapolated;
};

build_result build_bulk(const point_cloud &c) {
  kd_tree_t *tree = kd_create(c.dim);
  auto start = bench_clock::now();
  if (kd_build(tree, c.n, c.pos.data(), nullptr) != 0)
    std::fprintf(stderr, "kd_build failed\n");
  return {tree, seconds_since(start), false};
}

build_result build_one_by_one(const point_cloud &c, double budget) {
  kd_tree_t *tree = kd_create(c.dim);
  auto start = bench_clock::now();
  std::size_t inserted = 0;
  for (; inserted < c.n; inserted++) {
    kd_insert(tree, &c.pos[inserted * c.dim], nullptr);
    if ((inserted & 1023) == 0 && seconds_since(start) > budget)
      break;
  }
  double elapsed = seconds_since(start);
  if (inserted == c.n)
    return {tree, elapsed, false};
  double ratio = double(c.n) / double(inserted);
  kd_free(tree);
  return {nullptr, elapsed * ratio * ratio, true};
}

struct query_result {
  double nearest_us;
  double ordered_us;
  double range_us;
  double mean_found;
  bool extrapolated;
};

// Query points inside the cloud's box, timed until `count` queries or the
// budget, whichever comes first.
query_result time_queries(kd_tree_t *tree, const point_cloud &c, int count, double budget) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> queries(std::size_t(count) * c.dim);
  for (double &x : queries)
    x = u(rng);

  query_result r{0, 0, 0, 0, false};
  auto start = bench_clock::now();
  int done = 0;
  for (; done < count; done++) {
    kd_res_free(kd_nearest(tree, &queries[std::size_t(done) * c.dim]));
    if ((done & 63) == 0 && seconds_since(start) > budget)
      break;
  }
  r.extrapolated = done < count;
  r.nearest_us = 1e6 * seconds_since(start) / std::max(done, 1);

  // Queries next to the points themselves, in point order, as when a mesh
  // function is evaluated node after node: consecutive searches share paths.
  start = bench_clock::now();
  std::vector<double> q(std::size_t(c.dim));
  std::size_t step = std::max<std::size_t>(1, c.n / std::size_t(count));
  done = 0;
  for (std::size_t i = 0; i < c.n && done < count; i += step, done++) {
    for (int a = 0; a < c.dim; a++)
      q[std::size_t(a)] = c.pos[i * c.dim + a] + 1e-7;
    kd_res_free(kd_nearest(tree, q.data()));
    if ((done & 63) == 0 && seconds_since(start) > budget)
      break;
  }
  r.extrapolated = r.extrapolated || (done < count && done * step < c.n);
  r.ordered_us = 1e6 * seconds_since(start) / std::max(done, 1);

  start = bench_clock::now();
  long found = 0;
  done = 0;
  for (; done < count; done++) {
    kd_res_t *set = kd_nearest_range(tree, &queries[std::size_t(done) * c.dim], c.range);
    found += kd_res_size(set);
    kd_res_free(set);
    if ((done & 63) == 0 && seconds_since(start) > budget)
      break;
  }
  r.extrapolated = r.extrapolated || done < count;
  r.range_us = 1e6 * seconds_since(start) / std::max(done, 1);
  r.mean_found = double(found) / std::max(done, 1);
  return r;
}

void report(const point_cloud &c, const char *method, const build_result &b) {
  if (b.tree == nullptr) {
    std::printf("%-22s %8zu  %-10s %c%10.3f  %8s  %10s  %10s  %10s  %8s\n", c.name.c_str(), c.n, method, '~',
                b.seconds, "-", "-", "-", "-", "-");
    return;
  }
  query_result q = time_queries(b.tree, c, 100000, 2.0);
  const char mark = q.extrapolated ? '~' : ' ';
  std::printf("%-22s %8zu  %-10s %c%10.3f  %8d  %c%9.3f  %c%9.3f  %c%9.3f  %8.1f\n", c.name.c_str(), c.n, method, ' ',
              b.seconds, kd_depth(b.tree), mark, q.nearest_us, mark, q.ordered_us, mark, q.range_us, q.mean_found);
  kd_free(b.tree);
}

}  // namespace

int main() {
  const double insert_budget = 5.0;  // seconds per one-by-one build
  std::printf("%-22s %8s  %-10s %11s  %8s  %10s  %10s  %10s  %8s\n", "points", "count", "build", "build s", "depth",
              "nearest us", "ordered us", "range us", "found");
  for (std::size_t n : {std::size_t(100000), std::size_t(1000000)}) {
    for (const point_cloud &c : {random_cloud(n), grid_cloud(n), sorted_line(n)}) {
      report(c, "kd_build", build_bulk(c));
      report(c, "kd_insert", build_one_by_one(c, insert_budget));
    }
  }
  return 0;
}

// The k-d tree: answers against brute force, the order of ties and of range
// results against a plain recursive tree written here from the rules in
// kdtree.h, the edge cases, and deep (sorted) trees.
#include "kdtree.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// --- Reference: the tree as the rules describe it, recursive and unbalanced ---

struct ref_node {
  std::vector<double> pos;
  int index;  // position of the point in the test's point list
  int dir;
  std::unique_ptr<ref_node> left, right;
};

class reference_tree {
 public:
  explicit reference_tree(int dim) : dim_(dim), min_(dim), max_(dim) {}

  void insert(const double *pos, int index) {
    std::unique_ptr<ref_node> *link = &root_;
    int dir = 0;
    while (*link) {
      ref_node &node = **link;
      dir = (node.dir + 1) % dim_;
      link = node.pos[node.dir] > pos[node.dir] ? &node.left : &node.right;
    }
    *link = std::make_unique<ref_node>(ref_node{std::vector<double>(pos, pos + dim_), index, root_ ? dir : 0, {}, {}});
    for (int i = 0; i < dim_; i++) {
      if (link == &root_ || pos[i] < min_[i])
        min_[i] = pos[i];
      if (link == &root_ || pos[i] > max_[i])
        max_[i] = pos[i];
    }
  }

  int nearest(const double *pos) const {
    const ref_node *best = root_.get();
    double best_d = dist(best->pos.data(), pos);
    std::vector<double> min = min_, max = max_;
    nearest(root_.get(), pos, best, best_d, min, max);
    return best->index;
  }

  std::vector<int> range(const double *pos, double r) const {
    std::vector<int> found;
    range(root_.get(), pos, r, found);
    std::reverse(found.begin(), found.end());
    return found;
  }

 private:
  double dist(const double *a, const double *b) const {
    double s = 0;
    for (int i = 0; i < dim_; i++)
      s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
  }

  double box_dist(const std::vector<double> &min, const std::vector<double> &max, const double *pos) const {
    double s = 0;
    for (int i = 0; i < dim_; i++) {
      if (pos[i] < min[i])
        s += (min[i] - pos[i]) * (min[i] - pos[i]);
      else if (pos[i] > max[i])
        s += (pos[i] - max[i]) * (pos[i] - max[i]);
    }
    return s;
  }

  void nearest(const ref_node *node, const double *pos, const ref_node *&best, double &best_d, std::vector<double> &min,
               std::vector<double> &max) const {
    int d = node->dir;
    bool left_nearer = pos[d] - node->pos[d] <= 0;
    const ref_node *nearer = left_nearer ? node->left.get() : node->right.get();
    const ref_node *farther = left_nearer ? node->right.get() : node->left.get();
    double &near_face = left_nearer ? max[d] : min[d];
    double &far_face = left_nearer ? min[d] : max[d];
    if (nearer) {
      double saved = near_face;
      near_face = node->pos[d];
      nearest(nearer, pos, best, best_d, min, max);
      near_face = saved;
    }
    double here = dist(node->pos.data(), pos);
    if (here < best_d) {
      best = node;
      best_d = here;
    }
    if (farther) {
      double saved = far_face;
      far_face = node->pos[d];
      if (box_dist(min, max, pos) < best_d)
        nearest(farther, pos, best, best_d, min, max);
      far_face = saved;
    }
  }

  void range(const ref_node *node, const double *pos, double r, std::vector<int> &found) const {
    if (!node)
      return;
    if (dist(node->pos.data(), pos) <= r * r)
      found.push_back(node->index);
    double delta = pos[node->dir] - node->pos[node->dir];
    range(delta <= 0 ? node->left.get() : node->right.get(), pos, r, found);
    if (std::fabs(delta) < r)
      range(delta <= 0 ? node->right.get() : node->left.get(), pos, r, found);
  }

  int dim_;
  std::vector<double> min_, max_;
  std::unique_ptr<ref_node> root_;
};

// --- Helpers ---

struct tree_deleter {
  void operator()(kd_tree_t *t) const { kd_free(t); }
};
struct set_deleter {
  void operator()(kd_res_t *s) const { kd_res_free(s); }
};
using tree_ptr = std::unique_ptr<kd_tree_t, tree_deleter>;
using set_ptr = std::unique_ptr<kd_res_t, set_deleter>;

// Points carry their index as data: the address of their entry in `tags`.
struct point_set {
  int dim;
  std::vector<double> pos;  // dim values per point
  std::vector<int> tags;

  point_set(int d, std::vector<double> p) : dim(d), pos(std::move(p)), tags(pos.size() / d) {
    for (std::size_t i = 0; i < tags.size(); i++)
      tags[i] = int(i);
  }
  int size() const { return int(tags.size()); }
  const double *at(int i) const { return pos.data() + std::size_t(i) * dim; }
  void *data(int i) { return &tags[std::size_t(i)]; }
  std::vector<void *> all_data() {
    std::vector<void *> d;
    for (int i = 0; i < size(); i++)
      d.push_back(data(i));
    return d;
  }
};

tree_ptr inserted_tree(point_set &points) {
  tree_ptr tree(kd_create(points.dim));
  for (int i = 0; i < points.size(); i++)
    EXPECT_EQ(kd_insert(tree.get(), points.at(i), points.data(i)), 0);
  return tree;
}

tree_ptr built_tree(point_set &points) {
  tree_ptr tree(kd_create(points.dim));
  std::vector<void *> data = points.all_data();
  EXPECT_EQ(kd_build(tree.get(), std::size_t(points.size()), points.pos.data(), data.data()), 0);
  return tree;
}

// Tags of a result set, in delivery order.
std::vector<int> delivered(kd_res_t *set) {
  std::vector<int> tags;
  for (; !kd_res_end(set); kd_res_next(set))
    tags.push_back(*static_cast<int *>(kd_res_item_data(set)));
  return tags;
}

double sq_dist(const double *a, const double *b, int dim) {
  double s = 0;
  for (int i = 0; i < dim; i++)
    s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// Smallest squared distance from q to a point without NaN coordinates.
double brute_nearest(const point_set &points, const double *q) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < points.size(); i++)
    best = std::min(best, sq_dist(points.at(i), q, points.dim));
  return best;
}

// Coordinates on a coarse integer grid make equal distances and equal
// coordinates common, which is where the tie rules show.
point_set random_points(int dim, int n, bool on_grid, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> g(0, 6);
  std::vector<double> pos;
  for (int i = 0; i < n * dim; i++)
    pos.push_back(on_grid ? g(rng) : u(rng));
  return point_set(dim, pos);
}

std::vector<double> random_query(int dim, bool on_grid, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  std::uniform_int_distribution<int> g(-1, 14);
  std::vector<double> q;
  for (int i = 0; i < dim; i++)
    q.push_back(on_grid ? g(rng) / 2.0 : u(rng));
  return q;
}

// --- Edge cases of the rules ---

TEST(KdTree, EmptyTreeHasNoNearestAndAnEmptyRange) {
  tree_ptr tree(kd_create(2));
  const double q[2] = {0, 0};
  EXPECT_EQ(kd_nearest(tree.get(), q), nullptr);
  set_ptr set(kd_nearest_range(tree.get(), q, 1.0));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(kd_res_size(set.get()), 0);
  EXPECT_TRUE(kd_res_end(set.get()));
  EXPECT_EQ(kd_res_item_data(set.get()), nullptr);
  EXPECT_EQ(kd_depth(tree.get()), 0);
  EXPECT_EQ(kd_nearest(nullptr, q), nullptr);
  EXPECT_EQ(kd_nearest_range(nullptr, q, 1.0), nullptr);
}

TEST(KdTree, RefusesTreesWithoutDimensions) {
  EXPECT_EQ(kd_create(0), nullptr);
  EXPECT_EQ(kd_create(-1), nullptr);
}

TEST(KdTree, SortedChainIsDeliveredInReverseDiscoveryOrder) {
  point_set points(1, {1, 2, 3});
  tree_ptr tree = inserted_tree(points);
  EXPECT_EQ(kd_depth(tree.get()), 3);  // a chain of right children
  const double q[1] = {0};
  set_ptr set(kd_nearest_range(tree.get(), q, 10));
  EXPECT_EQ(kd_res_size(set.get()), 3);
  EXPECT_EQ(delivered(set.get()), (std::vector<int>{2, 1, 0}));
}

TEST(KdTree, EqualCoordinatesGoRightAndAPlaneAtExactlyTheRangeIsNotCrossed) {
  // The second 1 hangs right of the root. From 0 with range 1 it is within
  // reach (distance exactly 1), but the plane x = 1 is at exactly the range,
  // so the right subtree is not visited; the root itself is included.
  point_set points(1, {1, 1});
  tree_ptr tree = inserted_tree(points);
  const double q[1] = {0};
  set_ptr set(kd_nearest_range(tree.get(), q, 1.0));
  EXPECT_EQ(delivered(set.get()), (std::vector<int>{0}));
  // Just beyond the plane both are found.
  set_ptr wider(kd_nearest_range(tree.get(), q, 1.0 + 1e-12));
  EXPECT_EQ(delivered(wider.get()), (std::vector<int>{1, 0}));
  // A point exactly at the range on the near side is included.
  point_set apart(1, {0, 3});
  tree_ptr tree2 = inserted_tree(apart);
  set_ptr both(kd_nearest_range(tree2.get(), q, 3.0));
  EXPECT_EQ(kd_res_size(both.get()), 2);
}

TEST(KdTree, AmongEqualDistancesTheFirstMetInTheSearchWins) {
  struct tie_case {
    std::vector<double> points;
    double query;
    int expected;
  };
  const tie_case cases[] = {
      {{0, 2}, 1, 0},         // the root is met first
      {{2, 0}, 1, 0},         // the root again, on the other side
      {{0, 10, 4, 6}, 5, 3},  // 6 is met (deepest on the nearer path) before 4
  };
  for (const tie_case &c : cases) {
    point_set points(1, c.points);
    tree_ptr tree = inserted_tree(points);
    const double q[1] = {c.query};
    set_ptr set(kd_nearest(tree.get(), q));
    ASSERT_EQ(kd_res_size(set.get()), 1);
    EXPECT_EQ(*static_cast<int *>(kd_res_item_data(set.get())), c.expected) << "query " << c.query;
  }
}

TEST(KdTree, ResultSetIterationAndItemAccess) {
  point_set points(3, {1, 2, 3, 4, 5, 6});
  tree_ptr tree = inserted_tree(points);
  set_ptr set(kd_nearest3(tree.get(), 4, 5, 7));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(kd_res_item(set.get(), nullptr), points.data(1));  // no output array: data still returned
  double pos[3];
  EXPECT_EQ(kd_res_item(set.get(), pos), points.data(1));
  EXPECT_EQ(std::vector<double>(pos, pos + 3), (std::vector<double>{4, 5, 6}));
  double x = 0, z = 0;
  EXPECT_EQ(kd_res_item3(set.get(), &x, nullptr, &z), points.data(1));
  EXPECT_EQ(x, 4);
  EXPECT_EQ(z, 6);
  float f[3];
  EXPECT_EQ(kd_res_itemf(set.get(), f), points.data(1));
  EXPECT_EQ(f[2], 6.0f);

  EXPECT_EQ(kd_res_next(set.get()), 0);
  EXPECT_TRUE(kd_res_end(set.get()));
  EXPECT_EQ(kd_res_next(set.get()), 0);  // stays past the end
  EXPECT_EQ(kd_res_item(set.get(), pos), nullptr);
  EXPECT_EQ(kd_res_item3(set.get(), &x, nullptr, nullptr), nullptr);
  kd_res_rewind(set.get());
  EXPECT_EQ(kd_res_item_data(set.get()), points.data(1));

  set_ptr all(kd_nearest_range3(tree.get(), 0, 0, 0, 100));
  EXPECT_EQ(kd_res_size(all.get()), 2);
  EXPECT_EQ(kd_res_next(all.get()), 1);
  EXPECT_EQ(kd_res_next(all.get()), 0);
}

TEST(KdTree, FloatAndThreeValueForms) {
  tree_ptr tree(kd_create(3));
  int a = 0, b = 0;
  EXPECT_EQ(kd_insert3f(tree.get(), 0.5f, 0, 0, &a), 0);
  const float p[3] = {2, 0, 0};
  EXPECT_EQ(kd_insertf(tree.get(), p, &b), 0);
  const float q[3] = {1.75f, 0, 0};
  set_ptr near(kd_nearestf(tree.get(), q));
  EXPECT_EQ(kd_res_item_data(near.get()), &b);
  set_ptr range(kd_nearest_rangef(tree.get(), q, 1.25f));
  EXPECT_EQ(kd_res_size(range.get()), 2);
  set_ptr range3(kd_nearest_range3f(tree.get(), 0, 0, 0, 1.0f));
  EXPECT_EQ(kd_res_size(range3.get()), 1);
  set_ptr near3(kd_nearest3f(tree.get(), 0, 0, 0));
  float x = 0, y = 1, z = 1;
  EXPECT_EQ(kd_res_item3f(near3.get(), &x, &y, &z), &a);
  EXPECT_EQ(x, 0.5f);
  EXPECT_EQ(y, 0.0f);

  // Widening handles more dimensions than the small buffer.
  tree_ptr wide(kd_create(40));
  std::vector<float> w(40, 1.0f);
  EXPECT_EQ(kd_insertf(wide.get(), w.data(), &a), 0);
  set_ptr found(kd_nearestf(wide.get(), w.data()));
  EXPECT_EQ(kd_res_item_data(found.get()), &a);

  // Coordinates beyond float's range narrow to infinities, not to garbage.
  tree_ptr big(kd_create(1));
  const double huge[1] = {1e300};
  kd_insert(big.get(), huge, &a);
  set_ptr hit(kd_nearest(big.get(), huge));
  float out = 0;
  kd_res_itemf(hit.get(), &out);
  EXPECT_EQ(out, std::numeric_limits<float>::infinity());
}

TEST(KdTree, ThreeValueFormsRefuseOtherDimensions) {
  tree_ptr tree(kd_create(2));
  int a = 0;
  EXPECT_EQ(kd_insert3(tree.get(), 1, 2, 3, &a), -1);
  EXPECT_EQ(kd_nearest3(tree.get(), 1, 2, 3), nullptr);
  EXPECT_EQ(kd_nearest_range3(tree.get(), 1, 2, 3, 1), nullptr);
  const double p[2] = {1, 2};
  kd_insert(tree.get(), p, &a);
  set_ptr set(kd_nearest(tree.get(), p));
  double x = 0, y = 0, z = 7;
  EXPECT_EQ(kd_res_item3(set.get(), &x, &y, &z), &a);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 0);  // a 2-D point lies in z = 0
}

int destroyed = 0;
void count_destroyed(void *data) { destroyed += *static_cast<int *>(data); }

TEST(KdTree, DestructorRunsOnEveryPointWhenClearedOrFreed) {
  point_set points(2, {0, 0, 1, 1, 2, 2});
  for (int &t : points.tags)
    t = 1;
  tree_ptr tree = inserted_tree(points);
  kd_data_destructor(tree.get(), count_destroyed);
  destroyed = 0;
  kd_clear(tree.get());
  EXPECT_EQ(destroyed, 3);
  const double q[2] = {0, 0};
  EXPECT_EQ(kd_nearest(tree.get(), q), nullptr);  // empty again, still usable
  EXPECT_EQ(kd_insert(tree.get(), q, points.data(0)), 0);
  set_ptr set(kd_nearest(tree.get(), q));
  EXPECT_EQ(kd_res_item_data(set.get()), points.data(0));
  set.reset();
  tree.reset();
  EXPECT_EQ(destroyed, 4);
  kd_free(nullptr);
}

TEST(KdTree, BuildWantsAnEmptyTree) {
  point_set points(2, {0, 0, 1, 1});
  tree_ptr tree = inserted_tree(points);
  EXPECT_EQ(kd_build(tree.get(), 2, points.pos.data(), nullptr), -1);
  EXPECT_EQ(kd_build(nullptr, 2, points.pos.data(), nullptr), -1);
  tree_ptr empty(kd_create(2));
  EXPECT_EQ(kd_build(empty.get(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(kd_build(empty.get(), 2, points.pos.data(), nullptr), 0);  // null data: every item's data is null
  set_ptr set(kd_nearest(empty.get(), points.at(1)));
  double pos[2];
  EXPECT_EQ(kd_res_item(set.get(), pos), nullptr);
  EXPECT_EQ(pos[0], 1);
}

// --- Random point sets ---

struct random_case {
  int dim;
  int n;
  bool on_grid;
};
const random_case random_cases[] = {{2, 300, false}, {3, 300, false}, {2, 300, true}, {3, 400, true}, {1, 100, true}};

TEST(KdTree, InsertedTreeMatchesTheRecursiveRulesAndBruteForce) {
  std::mt19937 rng(20240611);
  for (const random_case &c : random_cases) {
    point_set points = random_points(c.dim, c.n, c.on_grid, rng);
    tree_ptr tree = inserted_tree(points);
    reference_tree reference(c.dim);
    for (int i = 0; i < points.size(); i++)
      reference.insert(points.at(i), i);

    for (int k = 0; k < 200; k++) {
      std::vector<double> q = random_query(c.dim, c.on_grid, rng);
      set_ptr near(kd_nearest(tree.get(), q.data()));
      int got = delivered(near.get()).at(0);
      ASSERT_EQ(got, reference.nearest(q.data())) << "dim " << c.dim << " query " << k;
      ASSERT_EQ(sq_dist(points.at(got), q.data(), c.dim), brute_nearest(points, q.data()));

      double r = c.on_grid ? (k % 4) * 0.5 + 1 : 0.05 + 0.3 * (k % 5) / 4.0;
      set_ptr range(kd_nearest_range(tree.get(), q.data(), r));
      std::vector<int> order = delivered(range.get());
      ASSERT_EQ(order, reference.range(q.data(), r)) << "dim " << c.dim << " query " << k;
      EXPECT_EQ(kd_res_size(range.get()), int(order.size()));
    }
  }
}

// Brute-force range set, ignoring any point the search cannot reach because
// its coordinate sits exactly on a splitting plane at the range (the rules
// skip those); with continuous coordinates that does not happen.
std::vector<int> brute_range(const point_set &points, const double *q, double r) {
  std::vector<int> in;
  for (int i = 0; i < points.size(); i++)
    if (sq_dist(points.at(i), q, points.dim) <= r * r)
      in.push_back(i);
  return in;
}

TEST(KdTree, BuiltTreeFindsTheSameDistancesAndSetsAsBruteForce) {
  std::mt19937 rng(7);
  for (const random_case &c : random_cases) {
    if (c.on_grid)
      continue;  // plane-at-range exclusions depend on the shape
    point_set points = random_points(c.dim, c.n * 10, false, rng);
    tree_ptr tree = built_tree(points);
    EXPECT_LE(kd_depth(tree.get()), int(std::ceil(std::log2(points.size() + 1))));
    for (int k = 0; k < 200; k++) {
      std::vector<double> q = random_query(c.dim, false, rng);
      set_ptr near(kd_nearest(tree.get(), q.data()));
      int got = delivered(near.get()).at(0);
      ASSERT_EQ(sq_dist(points.at(got), q.data(), c.dim), brute_nearest(points, q.data()));

      double r = 0.02 + 0.2 * (k % 5) / 4.0;
      set_ptr range(kd_nearest_range(tree.get(), q.data(), r));
      std::vector<int> found = delivered(range.get());
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, brute_range(points, q.data(), r));
    }
  }
}

TEST(KdTree, BuiltTreeWithTiesMatchesTheInsertedOnesDistances) {
  // Grid points: many equal coordinates and equal distances. Whatever the
  // shape, the nearest distance and the set within a range that is not a
  // half-integer (so no plane sits exactly at it) are the same.
  std::mt19937 rng(11);
  for (int dim : {1, 2, 3}) {
    point_set points = random_points(dim, 500, true, rng);
    tree_ptr built = built_tree(points);
    tree_ptr inserted = inserted_tree(points);
    for (int k = 0; k < 200; k++) {
      std::vector<double> q = random_query(dim, true, rng);
      set_ptr a(kd_nearest(built.get(), q.data()));
      set_ptr b(kd_nearest(inserted.get(), q.data()));
      ASSERT_EQ(sq_dist(points.at(delivered(a.get())[0]), q.data(), dim),
                sq_dist(points.at(delivered(b.get())[0]), q.data(), dim));
      double r = 0.75 + k % 3;
      set_ptr ra(kd_nearest_range(built.get(), q.data(), r));
      std::vector<int> found = delivered(ra.get());
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, brute_range(points, q.data(), r));
    }
  }
}

TEST(KdTree, CoincidentPointsAndNaNCoordinatesBuildAndAnswer) {
  // Coincident points can only form a chain (equal goes right); NaN
  // coordinates compare false everywhere. Neither may break the build's
  // ordering or hide the other points from a search.
  std::vector<double> pos;
  for (int i = 0; i < 2000; i++) {
    pos.push_back(0.5);
    pos.push_back(0.5);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 300; i++) {
    pos.push_back(i % 3 == 0 ? nan : i / 300.0);
    pos.push_back(i % 5 == 0 ? nan : 1 - i / 300.0);
  }
  point_set points(2, pos);
  tree_ptr built = built_tree(points);
  tree_ptr inserted = inserted_tree(points);
  const double q[2] = {0.52, 0.5};
  for (kd_tree_t *tree : {built.get(), inserted.get()}) {
    set_ptr near(kd_nearest(tree, q));
    EXPECT_EQ(sq_dist(points.at(delivered(near.get())[0]), q, 2), brute_nearest(points, q));
    set_ptr range(kd_nearest_range(tree, q, 0.3));
    std::vector<int> found = delivered(range.get());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, brute_range(points, q, 0.3));  // NaN points are never within a range
  }
  EXPECT_GE(kd_depth(built.get()), 2000);

  // Mostly NaN on one axis: the median is a NaN there, and only a NaN point
  // may split on it (nothing compares below a NaN).
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> mostly_nan;
  for (int i = 0; i < 400; i++) {
    mostly_nan.push_back(i % 10 < 7 ? nan : u(rng));
    mostly_nan.push_back(u(rng));
  }
  point_set sparse(2, mostly_nan);
  tree_ptr sparse_tree = built_tree(sparse);
  for (int k = 0; k < 100; k++) {
    const double at[2] = {u(rng), u(rng)};
    set_ptr range(kd_nearest_range(sparse_tree.get(), at, 0.1));
    std::vector<int> found = delivered(range.get());
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, brute_range(sparse, at, 0.1));
    set_ptr near(kd_nearest(sparse_tree.get(), at));
    ASSERT_EQ(sq_dist(sparse.at(delivered(near.get())[0]), at, 2), brute_nearest(sparse, at));
  }

  // A NaN root does not become the answer to every query.
  point_set nan_first(2, {nan, 0, 1, 1, 2, 2});
  tree_ptr tree = inserted_tree(nan_first);
  const double at[2] = {2, 2.1};
  set_ptr near(kd_nearest(tree.get(), at));
  EXPECT_EQ(delivered(near.get()), (std::vector<int>{2}));
}

// --- Deep and large trees ---

TEST(KdTree, MillionSortedPointsBuildShallow) {
  const int n = 1000000;
  std::vector<double> pos(n);
  for (int i = 0; i < n; i++)
    pos[i] = i;
  point_set points(1, pos);
  tree_ptr tree = built_tree(points);
  EXPECT_EQ(kd_depth(tree.get()), 20);  // ceil(log2(10^6 + 1))
  for (double x : {-5.0, 0.2, 4711.6, 999998.9, 2e6}) {
    set_ptr near(kd_nearest(tree.get(), &x));
    double expected = std::clamp(std::round(x), 0.0, double(n - 1));
    EXPECT_EQ(*static_cast<int *>(kd_res_item_data(near.get())), int(expected)) << x;
  }
  const double centre = 500000.5;
  set_ptr range(kd_nearest_range(tree.get(), &centre, 10));  // 499991 .. 500010
  EXPECT_EQ(kd_res_size(range.get()), 20);

  // A structured grid in node order (x fastest) is sorted on every axis.
  std::vector<double> grid;
  for (int j = 0; j < 1000; j++)
    for (int i = 0; i < 1000; i++) {
      grid.push_back(i);
      grid.push_back(j);
    }
  point_set nodes(2, grid);
  tree_ptr grid_tree = built_tree(nodes);
  EXPECT_LE(kd_depth(grid_tree.get()), 40);
  const double q[2] = {123.4, 876.9};
  set_ptr near(kd_nearest(grid_tree.get(), q));
  EXPECT_EQ(*static_cast<int *>(kd_res_item_data(near.get())), 877 * 1000 + 123);
}

// One-by-one insertion of sorted points makes a chain as deep as the point
// count; inserting, searching and freeing it must not recurse. The work runs
// on a thread with a small stack, far smaller than a recursion that deep needs.
struct chain_result {
  int depth = 0;
  int nearest = -1;
  int range_size = 0;
  int first_delivered = -1;
};

void *walk_sorted_chain(void *arg) {
  auto *result = static_cast<chain_result *>(arg);
  const int n = 20000;
  std::vector<int> tags(n);
  kd_tree_t *tree = kd_create(1);
  for (int i = 0; i < n; i++) {
    tags[i] = i;
    const double x = i;
    kd_insert(tree, &x, &tags[i]);
  }
  result->depth = kd_depth(tree);
  const double q = n - 1.7;
  kd_res_t *near = kd_nearest(tree, &q);
  result->nearest = *static_cast<int *>(kd_res_item_data(near));
  kd_res_free(near);
  const double origin = -1;
  kd_res_t *all = kd_nearest_range(tree, &origin, 2.0 * n);
  result->range_size = kd_res_size(all);
  result->first_delivered = *static_cast<int *>(kd_res_item_data(all));
  kd_res_free(all);
  kd_free(tree);
  return nullptr;
}

TEST(KdTree, SortedInsertionChainNeedsNoDeepStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  chain_result result;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, walk_sorted_chain, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result.depth, 20000);
  EXPECT_EQ(result.nearest, 19999 - 1);
  EXPECT_EQ(result.range_size, 20000);
  EXPECT_EQ(result.first_delivered, 19999);  // the deepest point was found last
}

}  // namespace

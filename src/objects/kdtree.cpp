// k-d tree: nodes live in one array in insertion order (the root is node 0),
// their coordinates in a second one, dim values per node. Children are array
// indices, so a tree of N points is two allocations, and every walk of it is a
// loop over an explicit stack: a chain of sorted points is as deep as it is
// long and must not be followed by recursion.
#include "kdtree.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using node_index = std::uint32_t;
constexpr node_index no_node = std::numeric_limits<node_index>::max();
constexpr std::size_t max_points = INT_MAX;  // result sizes are ints

struct kd_node {
  void *data;
  node_index left;
  node_index right;
  int dir;
};

}  // namespace

struct kdtree {
  int dim;
  std::vector<kd_node> nodes;
  std::vector<double> coords;
  // Bounding box of every point inserted; meaningful while nodes is not empty.
  std::vector<double> box_min;
  std::vector<double> box_max;
  void (*destructor)(void *) = nullptr;

  const double *pos(node_index i) const { return coords.data() + std::size_t(i) * std::size_t(dim); }
  double coord(node_index i, int axis) const { return pos(i)[axis]; }
};

struct kdres {
  const kdtree *tree;
  std::vector<node_index> items;
  std::size_t cursor = 0;
};

namespace {

double squared_distance(const double *a, const double *b, int dim) {
  double sum = 0;
  for (int i = 0; i < dim; i++)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

// Squared distance from pos to the box (0 inside it).
double box_squared_distance(const std::vector<double> &min, const std::vector<double> &max, const double *pos) {
  double sum = 0;
  for (std::size_t i = 0; i < min.size(); i++) {
    if (pos[i] < min[i])
      sum += (min[i] - pos[i]) * (min[i] - pos[i]);
    else if (pos[i] > max[i])
      sum += (pos[i] - max[i]) * (pos[i] - max[i]);
  }
  return sum;
}

void widen_box(kdtree &tree, const double *pos) {
  for (int i = 0; i < tree.dim; i++) {
    if (pos[i] < tree.box_min[i])
      tree.box_min[i] = pos[i];
    if (pos[i] > tree.box_max[i])
      tree.box_max[i] = pos[i];
  }
}

void reset_box(kdtree &tree, const double *pos) {
  std::copy(pos, pos + tree.dim, tree.box_min.begin());
  std::copy(pos, pos + tree.dim, tree.box_max.begin());
}

// Room for `extra` more elements with geometric growth, so that the push that
// follows cannot throw and a failed insertion leaves the tree as it was.
template <typename T> void make_room(std::vector<T> &v, std::size_t extra) {
  if (v.capacity() - v.size() >= extra)
    return;
  v.reserve(std::max(v.size() + extra, 2 * v.capacity() + 16));
}

void release_nodes(kdtree &tree) {
  if (tree.destructor != nullptr)
    for (const kd_node &node : tree.nodes)
      tree.destructor(node.data);
  std::vector<kd_node>().swap(tree.nodes);
  std::vector<double>().swap(tree.coords);
}

// ---------------------------------------------------------------------------
// Nearest point. The recursive search, unrolled: at a node, search its
// nearer subtree inside the box clipped at the splitting plane, then test the
// node, then search the farther subtree when the box on that side is strictly
// closer than the best so far. The stack holds two kinds of frames: a node
// whose nearer subtree is being searched (with the face it moved, to put
// back), and a face to put back once a farther subtree is done.
// ---------------------------------------------------------------------------

struct nearest_frame {
  node_index node;  // no_node for a face to put back
  double *face;     // the face moved before descending, or null
  double saved_face;
};

struct nearest_scratch {
  std::vector<nearest_frame> stack;
  std::vector<double> box_min;
  std::vector<double> box_max;
};

// Per-thread scratch, so that a search allocates only its result set.
thread_local nearest_scratch nearest_work;

// A point with a NaN coordinate is farther than any other, so that it never
// wins over a real distance (a NaN best would refuse every later candidate).
double candidate_distance(const kdtree &tree, node_index i, const double *pos) {
  double d = squared_distance(tree.pos(i), pos, tree.dim);
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

class nearest_search {
 public:
  nearest_search(const kdtree &tree, const double *pos, nearest_scratch &work)
      : tree_(tree), pos_(pos), work_(work), best_(0), best_distance_(candidate_distance(tree, 0, pos)) {
    work_.box_min = tree.box_min;
    work_.box_max = tree.box_max;
    work_.stack.clear();
  }

  node_index run() {
    descend(0);
    while (!work_.stack.empty()) {
      nearest_frame frame = work_.stack.back();
      work_.stack.pop_back();
      if (frame.face != nullptr)
        *frame.face = frame.saved_face;
      if (frame.node != no_node)
        finish(frame.node);
    }
    return best_;
  }

 private:
  struct sides {
    double split;
    node_index nearer, farther;
    double *nearer_face, *farther_face;
  };

  sides sides_of(node_index i) {
    const kd_node &node = tree_.nodes[i];
    const int axis = node.dir;
    const double split = tree_.coord(i, axis);
    if (pos_[axis] - split <= 0)
      return {split, node.left, node.right, &work_.box_max[axis], &work_.box_min[axis]};
    return {split, node.right, node.left, &work_.box_min[axis], &work_.box_max[axis]};
  }

  // Follows nearer children down from i, leaving a frame for every node on the way.
  void descend(node_index i) {
    for (;;) {
      sides s = sides_of(i);
      if (s.nearer == no_node) {
        work_.stack.push_back({i, nullptr, 0.0});
        return;
      }
      work_.stack.push_back({i, s.nearer_face, *s.nearer_face});
      *s.nearer_face = s.split;
      i = s.nearer;
    }
  }

  // The node's nearer subtree is done (and its face put back): test the node,
  // then its farther subtree.
  void finish(node_index i) {
    // Strictly smaller: among equal distances the candidate met first stays.
    double distance = candidate_distance(tree_, i, pos_);
    if (distance < best_distance_) {
      best_ = i;
      best_distance_ = distance;
    }
    sides s = sides_of(i);
    if (s.farther == no_node)
      return;
    double saved = *s.farther_face;
    *s.farther_face = s.split;
    if (box_squared_distance(work_.box_min, work_.box_max, pos_) < best_distance_) {
      work_.stack.push_back({no_node, s.farther_face, saved});
      descend(s.farther);
    } else {
      *s.farther_face = saved;
    }
  }

  const kdtree &tree_;
  const double *pos_;
  nearest_scratch &work_;
  node_index best_;
  double best_distance_;
};

node_index nearest_node(const kdtree &tree, const double *pos) { return nearest_search(tree, pos, nearest_work).run(); }

// ---------------------------------------------------------------------------
// Range search: a pre-order walk (node, nearer subtree, farther subtree when
// the splitting plane is strictly closer than the range). Pushing the farther
// child before the nearer one makes the stack pop them in that order.
// ---------------------------------------------------------------------------

thread_local std::vector<node_index> range_stack;

void collect_in_range(const kdtree &tree, const double *pos, double range, std::vector<node_index> &found) {
  const double range_sq = range * range;
  std::vector<node_index> &stack = range_stack;
  stack.clear();
  stack.push_back(0);
  found.reserve(16);  // typical searches find a handful: skip the first regrowths
  while (!stack.empty()) {
    node_index i = stack.back();
    stack.pop_back();
    const kd_node &node = tree.nodes[i];
    if (squared_distance(tree.pos(i), pos, tree.dim) <= range_sq)
      found.push_back(i);
    const double delta = pos[node.dir] - tree.coord(i, node.dir);
    const node_index nearer = delta <= 0 ? node.left : node.right;
    const node_index farther = delta <= 0 ? node.right : node.left;
    if (farther != no_node && std::fabs(delta) < range)
      stack.push_back(farther);
    if (nearer != no_node)
      stack.push_back(nearer);
  }
  // Items are delivered last found first.
  std::reverse(found.begin(), found.end());
}

// ---------------------------------------------------------------------------
// Bulk build.
// ---------------------------------------------------------------------------

// A total order on one axis for selecting medians: by value with NaN last,
// then by input position, so that the build is deterministic.
struct axis_order {
  const double *pos;
  int dim;
  int axis;
  bool operator()(std::size_t a, std::size_t b) const {
    double va = pos[a * dim + axis];
    double vb = pos[b * dim + axis];
    if (va < vb)
      return true;
    if (vb < va)
      return false;
    bool a_nan = std::isnan(va);
    bool b_nan = std::isnan(vb);
    if (a_nan != b_nan)
      return b_nan;
    return a < b;
  }
};

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool all_coincide(const double *pos, int dim, const std::size_t *first, const std::size_t *last) {
  const double *reference = pos + *first * dim;
  for (const std::size_t *p = first + 1; p != last; ++p)
    for (int i = 0; i < dim; i++)
      if (!same_value(pos[*p * dim + i], reference[i]))
        return false;
  return true;
}

struct build_task {
  std::size_t lo;
  std::size_t hi;  // points order[lo, hi) form the subtree
  node_index parent;
  bool is_right;
  int dir;
};

class balanced_builder {
 public:
  balanced_builder(int dim, std::size_t n, const double *pos, void *const *data)
      : dim_(dim), pos_(pos), data_(data), order_(n) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    nodes_.reserve(n);
    coords_.reserve(n * std::size_t(dim));
  }

  void run() {
    std::vector<build_task> tasks;
    tasks.push_back({0, order_.size(), no_node, false, 0});
    while (!tasks.empty()) {
      build_task task = tasks.back();
      tasks.pop_back();
      std::size_t split = choose_split(task);
      if (split == task.lo && task.hi - task.lo > 2 &&
          all_coincide(pos_, dim_, &order_[task.lo], &order_[0] + task.hi)) {
        // Coincident points go right of each other: a chain, made in one pass
        // rather than one median selection per link.
        add_chain(task);
        continue;
      }
      node_index id = add_node(task, order_[split]);
      int child_dir = (task.dir + 1) % dim_;
      // Left first, so that node numbers follow pre-order.
      if (split + 1 < task.hi)
        tasks.push_back({split + 1, task.hi, id, true, child_dir});
      if (task.lo < split)
        tasks.push_back({task.lo, split, id, false, child_dir});
    }
  }

  std::vector<kd_node> nodes_;
  std::vector<double> coords_;

 private:
  double value(std::size_t point, int axis) const { return pos_[point * dim_ + axis]; }

  // Puts the subtree's node at the returned position, the points strictly
  // below it on its axis before and all others after: exactly the sides that
  // one-by-one insertion would send them to. The node is the median point, or
  // the earliest point of the median's value, so that equal values go right.
  std::size_t choose_split(const build_task &task) {
    std::size_t *first = &order_[task.lo];
    std::size_t *last = &order_[0] + task.hi;
    std::size_t *median = first + (task.hi - task.lo) / 2;
    std::nth_element(first, median, last, axis_order{pos_, dim_, task.dir});
    const double split_value = value(*median, task.dir);
    std::size_t *below_end =
        std::partition(first, median, [&](std::size_t p) { return value(p, task.dir) < split_value; });
    // Between below_end and the median lie the other points of the median's
    // value (with a NaN median: whatever else sorts before it, of which only
    // NaNs may be the node, since nothing compares below a NaN).
    std::size_t *earliest = median;
    for (std::size_t *p = below_end; p != median; ++p)
      if (*p < *earliest && same_value(value(*p, task.dir), split_value))
        earliest = p;
    std::iter_swap(below_end, earliest);
    return task.lo + std::size_t(below_end - first);
  }

  node_index add_node(const build_task &task, std::size_t point) {
    node_index id = node_index(nodes_.size());
    nodes_.push_back({data_ != nullptr ? data_[point] : nullptr, no_node, no_node, task.dir});
    coords_.insert(coords_.end(), pos_ + point * dim_, pos_ + (point + 1) * dim_);
    if (task.parent != no_node)
      (task.is_right ? nodes_[task.parent].right : nodes_[task.parent].left) = id;
    return id;
  }

  void add_chain(build_task task) {
    std::sort(&order_[task.lo], &order_[0] + task.hi);
    for (std::size_t k = task.lo; k < task.hi; k++) {
      node_index id = add_node(task, order_[k]);
      task.parent = id;
      task.is_right = true;
      task.dir = (task.dir + 1) % dim_;
    }
  }

  int dim_;
  const double *pos_;
  void *const *data_;
  std::vector<std::size_t> order_;
};

// Calls f with the float coordinates widened to doubles.
template <typename F> auto with_doubles(const float *pos, int dim, F f) {
  constexpr int small = 16;
  double local[small];
  std::vector<double> heap;
  double *wide = local;
  if (dim > small) {
    heap.resize(std::size_t(dim));
    wide = heap.data();
  }
  for (int i = 0; i < dim; i++)
    wide[i] = pos[i];
  return f(wide);
}

// double to float without undefined behaviour: out of range gives the
// infinity that IEEE rounding gives, NaN stays NaN.
float narrow(double v) {
  if (std::isnan(v))
    return std::numeric_limits<float>::quiet_NaN();
  // Values from FLT_MAX up to half an ulp above it still round to FLT_MAX.
  const double overflow = double(FLT_MAX) + std::ldexp(1.0, 103);
  if (v >= overflow)
    return std::numeric_limits<float>::infinity();
  if (v <= -overflow)
    return -std::numeric_limits<float>::infinity();
  if (v > FLT_MAX)
    return FLT_MAX;
  if (v < -FLT_MAX)
    return -FLT_MAX;
  return static_cast<float>(v);
}

const double *current_pos(const kd_res_t *set) {
  if (set == nullptr || set->cursor >= set->items.size())
    return nullptr;
  return set->tree->pos(set->items[set->cursor]);
}

}  // namespace

extern "C" {

kd_tree_t *kd_create(int k) {
  if (k < 1)
    return nullptr;
  try {
    auto *tree = new kdtree{k, {}, {}, {}, {}, nullptr};
    tree->box_min.resize(std::size_t(k));
    tree->box_max.resize(std::size_t(k));
    return tree;
  } catch (...) {
    return nullptr;
  }
}

void kd_free(kd_tree_t *tree) {
  if (tree == nullptr)
    return;
  release_nodes(*tree);
  delete tree;
}

void kd_clear(kd_tree_t *tree) {
  if (tree != nullptr)
    release_nodes(*tree);
}

void kd_data_destructor(kd_tree_t *tree, void (*destructor)(void *)) {
  if (tree != nullptr)
    tree->destructor = destructor;
}

int kd_insert(kd_tree_t *tree, const double *pos, void *data) {
  if (tree == nullptr || pos == nullptr || tree->nodes.size() >= max_points)
    return -1;
  try {
    make_room(tree->nodes, 1);
    make_room(tree->coords, std::size_t(tree->dim));
  } catch (...) {
    return -1;
  }

  node_index id = node_index(tree->nodes.size());
  int dir = 0;
  if (id != 0) {
    node_index parent = 0;
    for (;;) {
      kd_node &node = tree->nodes[parent];
      // Equal coordinates go right.
      node_index &link = tree->coord(parent, node.dir) > pos[node.dir] ? node.left : node.right;
      if (link == no_node) {
        link = id;
        dir = (node.dir + 1) % tree->dim;
        break;
      }
      parent = link;
    }
  }
  tree->nodes.push_back({data, no_node, no_node, dir});
  tree->coords.insert(tree->coords.end(), pos, pos + tree->dim);
  if (id == 0)
    reset_box(*tree, pos);
  else
    widen_box(*tree, pos);
  return 0;
}

int kd_insertf(kd_tree_t *tree, const float *pos, void *data) {
  if (tree == nullptr || pos == nullptr)
    return -1;
  try {
    return with_doubles(pos, tree->dim, [&](const double *wide) { return kd_insert(tree, wide, data); });
  } catch (...) {
    return -1;
  }
}

int kd_insert3(kd_tree_t *tree, double x, double y, double z, void *data) {
  if (tree == nullptr || tree->dim != 3)
    return -1;
  const double pos[3] = {x, y, z};
  return kd_insert(tree, pos, data);
}

int kd_insert3f(kd_tree_t *tree, float x, float y, float z, void *data) { return kd_insert3(tree, x, y, z, data); }

int kd_build(kd_tree_t *tree, size_t n, const double *pos, void *const *data) {
  if (tree == nullptr || !tree->nodes.empty() || n > max_points || (n > 0 && pos == nullptr))
    return -1;
  if (n == 0)
    return 0;
  try {
    balanced_builder builder(tree->dim, n, pos, data);
    builder.run();
    tree->nodes.swap(builder.nodes_);
    tree->coords.swap(builder.coords_);
  } catch (...) {
    return -1;
  }
  // Node 0 is the root, the first point one-by-one insertion would have taken.
  reset_box(*tree, tree->pos(0));
  for (std::size_t i = 1; i < n; i++)
    widen_box(*tree, tree->pos(node_index(i)));
  return 0;
}

int kd_depth(const kd_tree_t *tree) {
  if (tree == nullptr || tree->nodes.empty())
    return 0;
  try {
    std::vector<std::pair<node_index, int>> stack{{0, 1}};
    int depth = 0;
    while (!stack.empty()) {
      auto [i, level] = stack.back();
      stack.pop_back();
      depth = std::max(depth, level);
      for (node_index child : {tree->nodes[i].left, tree->nodes[i].right})
        if (child != no_node)
          stack.push_back({child, level + 1});
    }
    return depth;
  } catch (...) {
    return -1;
  }
}

kd_res_t *kd_nearest(kd_tree_t *tree, const double *pos) {
  if (tree == nullptr || pos == nullptr || tree->nodes.empty())
    return nullptr;
  try {
    auto *set = new kdres{tree, {}, 0};
    try {
      set->items.push_back(nearest_node(*tree, pos));
    } catch (...) {
      delete set;
      return nullptr;
    }
    return set;
  } catch (...) {
    return nullptr;
  }
}

int kd_nearest_data(kd_tree_t *tree, const double *pos, void **data) {
  if (tree == nullptr || pos == nullptr || data == nullptr || tree->nodes.empty())
    return -1;
  try {
    *data = tree->nodes[nearest_node(*tree, pos)].data;
    return 0;
  } catch (...) {
    return -1;
  }
}

kd_res_t *kd_nearestf(kd_tree_t *tree, const float *pos) {
  if (tree == nullptr || pos == nullptr)
    return nullptr;
  try {
    return with_doubles(pos, tree->dim, [&](const double *wide) { return kd_nearest(tree, wide); });
  } catch (...) {
    return nullptr;
  }
}

kd_res_t *kd_nearest3(kd_tree_t *tree, double x, double y, double z) {
  if (tree == nullptr || tree->dim != 3)
    return nullptr;
  const double pos[3] = {x, y, z};
  return kd_nearest(tree, pos);
}

kd_res_t *kd_nearest3f(kd_tree_t *tree, float x, float y, float z) { return kd_nearest3(tree, x, y, z); }

kd_res_t *kd_nearest_range(kd_tree_t *tree, const double *pos, double range) {
  if (tree == nullptr || pos == nullptr)
    return nullptr;
  try {
    auto *set = new kdres{tree, {}, 0};
    try {
      if (!tree->nodes.empty())
        collect_in_range(*tree, pos, range, set->items);
    } catch (...) {
      delete set;
      return nullptr;
    }
    return set;
  } catch (...) {
    return nullptr;
  }
}

kd_res_t *kd_nearest_rangef(kd_tree_t *tree, const float *pos, float range) {
  if (tree == nullptr || pos == nullptr)
    return nullptr;
  try {
    return with_doubles(pos, tree->dim, [&](const double *wide) { return kd_nearest_range(tree, wide, range); });
  } catch (...) {
    return nullptr;
  }
}

kd_res_t *kd_nearest_range3(kd_tree_t *tree, double x, double y, double z, double range) {
  if (tree == nullptr || tree->dim != 3)
    return nullptr;
  const double pos[3] = {x, y, z};
  return kd_nearest_range(tree, pos, range);
}

kd_res_t *kd_nearest_range3f(kd_tree_t *tree, float x, float y, float z, float range) {
  return kd_nearest_range3(tree, x, y, z, range);
}

void kd_res_free(kd_res_t *set) { delete set; }

int kd_res_size(const kd_res_t *set) { return set != nullptr ? int(set->items.size()) : 0; }

void kd_res_rewind(kd_res_t *set) {
  if (set != nullptr)
    set->cursor = 0;
}

int kd_res_end(const kd_res_t *set) { return set == nullptr || set->cursor >= set->items.size(); }

int kd_res_next(kd_res_t *set) {
  if (set == nullptr || set->cursor >= set->items.size())
    return 0;
  set->cursor++;
  return set->cursor < set->items.size();
}

void *kd_res_item_data(const kd_res_t *set) {
  if (current_pos(set) == nullptr)
    return nullptr;
  return set->tree->nodes[set->items[set->cursor]].data;
}

void *kd_res_item(const kd_res_t *set, double *pos_out) {
  const double *pos = current_pos(set);
  if (pos == nullptr)
    return nullptr;
  if (pos_out != nullptr)
    std::copy(pos, pos + set->tree->dim, pos_out);
  return kd_res_item_data(set);
}

void *kd_res_itemf(const kd_res_t *set, float *pos_out) {
  const double *pos = current_pos(set);
  if (pos == nullptr)
    return nullptr;
  if (pos_out != nullptr)
    for (int i = 0; i < set->tree->dim; i++)
      pos_out[i] = narrow(pos[i]);
  return kd_res_item_data(set);
}

void *kd_res_item3(const kd_res_t *set, double *x, double *y, double *z) {
  const double *pos = current_pos(set);
  if (pos == nullptr)
    return nullptr;
  double *out[3] = {x, y, z};
  for (int i = 0; i < 3; i++)
    if (out[i] != nullptr)
      *out[i] = i < set->tree->dim ? pos[i] : 0.0;
  return kd_res_item_data(set);
}

void *kd_res_item3f(const kd_res_t *set, float *x, float *y, float *z) {
  double wide[3];
  void *data = kd_res_item3(set, &wide[0], &wide[1], &wide[2]);
  if (data == nullptr && current_pos(set) == nullptr)
    return nullptr;
  float *out[3] = {x, y, z};
  for (int i = 0; i < 3; i++)
    if (out[i] != nullptr)
      *out[i] = narrow(wide[i]);
  return data;
}

}  // extern "C"

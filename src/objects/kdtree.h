// k-d tree of points with an opaque data pointer per point, for nearest-point
// and fixed-radius searches (point-wise functions of several arguments, mesh
// nodes and cell centres, element search).
//
// Shape and answers. A node splits on axis `dir` (0 at the root, then the
// parent's axis plus one, modulo the dimension); points whose coordinate on
// that axis is strictly smaller than the node's are on the left, the others
// (equal ones included) on the right. kd_insert hangs each point at the first
// empty link of that descent and never rebalances, so the tree's shape, and
// with it the choice among points at equal distances and the order of range
// results, follows the insertion order:
//  - kd_nearest keeps the first candidate of smallest squared distance met by
//    the search: the root first, then for each node its nearer subtree, the
//    node itself, and its farther subtree when the box beyond the splitting
//    plane is strictly closer than the best so far (a point with a NaN
//    coordinate counts as infinitely far and never beats a real distance);
//  - kd_nearest_range delivers the points within the range in the reverse
//    order of their discovery, discovery being node, nearer subtree, farther
//    subtree, the farther one only when the splitting plane is strictly closer
//    than the range.
// Insertion and searches use explicit stacks, so deep trees (points inserted
// in sorted order) cost time but never the call stack.
//
// kd_build fills an empty tree from a whole point set in O(N log N): it is the
// tree that kd_insert would build if each subtree's median point (on the
// subtree's axis) were inserted first, so its depth stays near log2 N even for
// sorted input. Every answer follows the rules above on that tree: the same
// nearest distances and the same range sets as one-by-one insertion, with ties
// and range order following the balanced shape instead of the input order.
//
// Ownership: the tree owns its nodes, their coordinate copies and its bounding
// box; callers keep their own data (the destructor, when set, is called on each
// point's data when the tree is freed or cleared). A result set refers to the
// tree's nodes: free it with kd_res_free, and never after the tree.
//
// Searches keep their working stacks in per-thread scratch memory, so a query
// allocates only its result set.
//
// No function throws or pushes error messages; failures are reported by the
// return value (-1 or null) and the caller says what it was doing.
#ifndef VEXA_KDTREE_H
#define VEXA_KDTREE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kdtree kd_tree_t;
typedef struct kdres kd_res_t;

// An empty tree of k dimensions (k at least 1); null when k < 1 or memory runs out.
kd_tree_t *kd_create(int k);
// Frees every node (calling the destructor on each point's data when set) and
// the tree; a null tree is ignored.
void kd_free(kd_tree_t *tree);
// Frees every node like kd_free but keeps the tree, now empty.
void kd_clear(kd_tree_t *tree);
// Sets the routine called on every point's data when the tree is freed or cleared.
void kd_data_destructor(kd_tree_t *tree, void (*destructor)(void *));

// Inserts a point (k coordinates, copied) with its data pointer: 0, or -1 when
// memory runs out, the tree is null or it already holds INT_MAX points.
int kd_insert(kd_tree_t *tree, const double *pos, void *data);
int kd_insertf(kd_tree_t *tree, const float *pos, void *data);
// Three-value forms, for trees of three dimensions only (-1 on any other).
int kd_insert3(kd_tree_t *tree, double x, double y, double z, void *data);
int kd_insert3f(kd_tree_t *tree, float x, float y, float z, void *data);

// Fills an empty tree with n points in one balanced build: pos holds n*k
// coordinates, point after point; data holds n pointers (or is null for all
// null). 0, or -1 when the tree is null or not empty, n is above INT_MAX or
// memory runs out (the tree is then left empty).
int kd_build(kd_tree_t *tree, size_t n, const double *pos, void *const *data);

// Number of nodes on the longest path from the root (0 for an empty tree).
int kd_depth(const kd_tree_t *tree);

// A set with the single nearest point; null for a null or empty tree and when
// memory runs out.
kd_res_t *kd_nearest(kd_tree_t *tree, const double *pos);
kd_res_t *kd_nearestf(kd_tree_t *tree, const float *pos);
kd_res_t *kd_nearest3(kd_tree_t *tree, double x, double y, double z);
kd_res_t *kd_nearest3f(kd_tree_t *tree, float x, float y, float z);
// The data of the point kd_nearest would return, without a result set (no
// allocation once the search's scratch has grown to the tree's depth): 0, or
// -1 for a null or empty tree and when memory runs out.
int kd_nearest_data(kd_tree_t *tree, const double *pos, void **data);

// Every point whose squared distance to pos is at most range squared (an
// empty tree gives an empty set); null for a null tree and when memory runs out.
kd_res_t *kd_nearest_range(kd_tree_t *tree, const double *pos, double range);
kd_res_t *kd_nearest_rangef(kd_tree_t *tree, const float *pos, float range);
kd_res_t *kd_nearest_range3(kd_tree_t *tree, double x, double y, double z, double range);
kd_res_t *kd_nearest_range3f(kd_tree_t *tree, float x, float y, float z, float range);

// Result sets: an iterator over the items, starting at the first.
void kd_res_free(kd_res_t *set);
int kd_res_size(const kd_res_t *set);
void kd_res_rewind(kd_res_t *set);
// 1 when the iterator is past the last item.
int kd_res_end(const kd_res_t *set);
// Advances; 1 while an item remains (0, and no move, once past the end).
int kd_res_next(kd_res_t *set);
// The current item's data (null past the end); its k coordinates are copied to
// pos_out when pos_out is not null.
void *kd_res_item(const kd_res_t *set, double *pos_out);
void *kd_res_itemf(const kd_res_t *set, float *pos_out);
// Writes the first three coordinates to each output that is not null (0 for
// the ones a tree of fewer dimensions lacks) and returns the current data.
void *kd_res_item3(const kd_res_t *set, double *x, double *y, double *z);
void *kd_res_item3f(const kd_res_t *set, float *x, float *y, float *z);
void *kd_res_item_data(const kd_res_t *set);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VEXA_KDTREE_H

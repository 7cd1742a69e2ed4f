// Vectors: definition, storage made on first use, element access, re-pointing
// into storage owned elsewhere, and the VECTOR and VECTOR_SORT keywords.
#include "zorvan_internal.h"

#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Accepts null, so callers can pass an optional SIZE expression without testing it first.
void free_expression(expr_t *expr) {
  if (expr == nullptr)
    return;
  zorvan_destroy_expression(expr);
  delete expr;
}

// An expression that is present but has no factors counts as not given, which makes SIZE optional
// on a FUNCTION_DATA vector.
bool has_factors(const expr_t *expr) { return expr != nullptr && expr->n_factors != 0; }

// The SIZE expression rounded half away from zero; -1 with a message when
// its value is no integer in range.
int size_from_expression(const vector_t *vector, int *size) {
  // A value of 2.5 gives 3 and 0.4 gives 0. Zero and negative results are accepted here and
  // refused by vector_size. The message prints the value before rounding.
  double value = zorvan_evaluate_expression(vector->size_expr);
  if (zorvan_round_away_to_int(value, size) != 0)
    return zorvan_push_error_message("vector '%s' has invalid size %g", vector->name.c_str(), value);
  return 0;
}

// With a function, the size is that of its data, so the function is initialized first, and a SIZE
// that was also given must agree with it. Without one, a nonzero size fixed at definition wins,
// and the size expression is evaluated only when that size is 0. On success the result is greater
// than zero.
int vector_size(vector_t *vector, int *size) {
  if (vector->function != nullptr) {
    function_t *function = vector->function;
    if (!function->initialized && zorvan_function_init(function) != 0)
      return -1;
    if (has_factors(vector->size_expr)) {
      int given;
      if (size_from_expression(vector, &given) != 0)
        return -1;
      if (given != function->data_size)
        return zorvan_push_error_message("vector '%s' has size mismatch, SIZE = %d and FUNCTION = %d",
                                         vector->name.c_str(), given, function->data_size);
    }
    *size = function->data_size;
  } else {
    *size = vector->size;
    if (*size == 0 && size_from_expression(vector, size) != 0)
      return -1;
  }
  if (*size == 0)
    return zorvan_push_error_message("vector '%s' has zero size", vector->name.c_str());
  if (*size < 0)
    return zorvan_push_error_message("vector '%s' has negative size %d", vector->name.c_str(), *size);
  return 0;
}

// Fatal: a getter's value must never be mistaken for data.
void ensure_initialized(vector_t *vector) {
  if (!vector->initialized && zorvan_vector_init(vector) != 0) {
    zorvan_push_error_message("initialization of vector %s failed", vector->name.c_str());
    zorvan_runtime_error();
  }
}

void refuse_realloc(const vector_t *vector, const char *reason) {
  zorvan_push_error_message("vector '%s' cannot be realloced: %s", vector->name.c_str(), reason);
  zorvan_runtime_error();
}

// Two NaNs compare false both ways and so count as equal, which gives std::stable_sort the strict
// weak ordering it requires. A plain a < b would make NaN equivalent to every number and break
// that ordering.
bool less_nan_last(double a, double b) {
  if (std::isnan(a))
    return false;
  if (std::isnan(b))
    return true;
  return a < b;
}

// Rearranges the first order.size() elements: element k becomes the old
// element order[k].
void permute(gsl_vector *vector, const std::vector<std::size_t> &order) {
  // The old values are copied first because writing in place would overwrite elements still to be
  // read. With order {2, 0, 1}, the elements {30, 40, 10} become {10, 30, 40}. Elements beyond
  // order.size() stay where they are.
  std::vector<double> old(order.size());
  for (std::size_t k = 0; k < order.size(); k++)
    old[k] = gsl_vector_get(vector, k);
  for (std::size_t k = 0; k < order.size(); k++)
    gsl_vector_set(vector, k, old[order[k]]);
}

void reverse_first(gsl_vector *vector, std::size_t n) {
  // The view shares the vector's storage, so reversing it changes the vector itself and leaves the
  // elements from n onwards alone.
  gsl_vector_view head = gsl_vector_subvector(vector, 0, n);
  gsl_vector_reverse(&head.vector);
}

// GSL's own message would not say which vector: its handler is off for
// the call, and a failure ends the program naming the vector.
gsl_vector *zeroed_storage(const vector_t *vector, std::size_t n, const char *copy) {
  // The previous handler is put back before the result is tested, so the GSL calls that follow
  // report errors as before.
  gsl_error_handler_t *handler = gsl_set_error_handler_off();
  gsl_vector *made = gsl_vector_calloc(n);
  gsl_set_error_handler(handler);
  if (made == nullptr)
    zorvan_out_of_memory("allocating %svector '%s' of size %zu", copy, vector->name.c_str(), n);
  return made;
}

// Passes on the nonzero result of the memory check; nothing is allocated here. The product starts
// from a double, so a large size cannot overflow int: 2 copies of 3 elements ask for 48 bytes.
int check_memory_for(const vector_t *vector, int size, int copies, const char *what) {
  std::string text = std::string(what) + "vector '" + vector->name + "' of size " + std::to_string(size);
  return zorvan_check_memory(static_cast<double>(copies) * size * sizeof(double), text.c_str());
}

// An unwritten copy reads as zero.
double copy_element(const gsl_vector *copy, int index) {
  return copy != nullptr ? gsl_vector_get(copy, static_cast<std::size_t>(index)) : 0;
}

// Unlike ensure_initialized, hands a failure back to the instruction instead of ending the run.
int init_for_sort(vector_t *vector) {
  if (!vector->initialized && zorvan_vector_init(vector) != 0)
    return zorvan_push_error_message("initialization of vector %s failed", vector->name.c_str());
  return 0;
}

}  // namespace

vector_t::~vector_t() {
  // A re-pointed value is a view that owns no block (see
  // zorvan_realloc_vector_ptr): freeing it releases only the view.
  if (value != nullptr)
    gsl_vector_free(value);
  if (initial_transient != nullptr)
    gsl_vector_free(initial_transient);
  if (initial_static != nullptr)
    gsl_vector_free(initial_static);
  free_expression(size_expr);
  zorvan_destroy_expression_list(datas);
}

// Takes ownership of both expressions on every path: they are freed here when the name is refused,
// and by the record's destructor afterwards, even when insert finds the name taken and returns
// null. Spaces in the name become underscores, so "my vec" is stored as "my_vec". No elements are
// allocated yet.
vector_t *zorvan_define_vector(const char *name, int size, expr_t *size_expr, expr_t *datas) {
  std::string fixed = name != nullptr ? name : "";
  std::replace(fixed.begin(), fixed.end(), ' ', '_');
  if (zorvan_check_name(name != nullptr ? fixed.c_str() : nullptr) != 0) {
    free_expression(size_expr);
    zorvan_destroy_expression_list(datas);
    return nullptr;
  }
  auto vector = std::make_unique<vector_t>();
  vector->name = fixed;
  vector->size = size;
  vector->size_expr = size_expr;
  vector->datas = datas;
  return zorvan.vectors.insert(fixed, std::move(vector));
}

// Does nothing on a vector that is already initialized, so each accessor can call it on first use.
// The failures that return -1 come before the size is stored and the storage made, so a later call
// starts again from the same state.
int zorvan_vector_init(vector_t *vector) {
  if (vector->initialized)
    return 0;
  int size;
  if (vector_size(vector, &size) != 0)
    return -1;

  // More DATA values than the vector holds is a mistake of the input, said
  // as such (not as an index out of range).
  int given = 0;
  for (const expr_t *data = vector->datas; data != nullptr; data = data->next)
    given++;
  if (given > size)
    return zorvan_push_error_message("vector '%s' has %d DATA values, more than its size %d", vector->name.c_str(),
                                     given, size);

  // Only the value: the _0 and _init copies come when first written.
  if (check_memory_for(vector, size, 1, "") != 0)
    return -1;
  vector->size = size;
  vector->value = zeroed_storage(vector, static_cast<std::size_t>(size), "");

  // Elements without a DATA value keep the zero from the allocation: size 3 with DATA 1 2 gives
  // {1, 2, 0}.
  std::size_t k = 0;
  for (expr_t *data = vector->datas; data != nullptr; data = data->next, k++)
    gsl_vector_set(vector->value, k, zorvan_evaluate_expression(data));

  // A FUNCTION_DATA vector shares its elements with the function's data.
  if (vector->function != nullptr)
    zorvan_realloc_vector_ptr(vector, vector->function->data_value, 0);

  // Set last, once the elements are in their final place, since the accessors read value directly
  // when this flag is set.
  vector->initialized = 1;
  return 0;
}

// Makes whichever of the two copies is missing, filled with zeros; one that already exists keeps
// its contents.
int zorvan_vector_init_copies(vector_t *vector) {
  if (!vector->initialized && zorvan_vector_init(vector) != 0)
    return -1;
  if (vector->initial_transient != nullptr && vector->initial_static != nullptr)
    return 0;
  if (check_memory_for(vector, vector->size, 2, "the _0 and _init copies of ") != 0)
    return -1;
  auto n = static_cast<std::size_t>(vector->size);
  if (vector->initial_transient == nullptr)
    vector->initial_transient = zeroed_storage(vector, n, "the _0 copy of ");
  if (vector->initial_static == nullptr)
    vector->initial_static = zeroed_storage(vector, n, "the _init copy of ");
  return 0;
}

// Points the vector at new_data, which must hold vector->size doubles and outlive its use here,
// because the vector does not take ownership of it. The first call frees the vector's own block;
// later calls only change the pointer.
int zorvan_realloc_vector_ptr(vector_t *vector, double *new_data, int copy) {
  gsl_vector *value = vector->value;
  if (value == nullptr)
    refuse_realloc(vector, "not initialized");
  // Has to come before the block is freed below, while value->data still points to the old
  // elements.
  if (copy)
    std::copy(value->data, value->data + vector->size, new_data);
  // After the first call the view has neither block nor ownership, so these checks would refuse
  // every later call; the flag skips them.
  if (!vector->reallocated) {
    if (value->stride != 1)
      refuse_realloc(vector, "stride not equal to 1");
    if (value->owner == 0)
      refuse_realloc(vector, "not the data owner");
    // The whole block is about to be freed, so the vector must start at its beginning and not be a
    // slice of larger storage.
    if (value->block == nullptr || value->data != value->block->data)
      refuse_realloc(vector, "data not pointing to block");
    // Detach the old storage from the view before freeing it, so that
    // nothing frees it again at teardown.
    gsl_block_free(value->block);
    value->block = nullptr;
    value->owner = 0;
    vector->reallocated = 1;
  }
  value->data = new_data;
  return 0;
}

// Finds the initialized vector whose function has the given vector as its vector_value, or null.
// The search follows definition order, stops at the first match and initializes nothing.
vector_t *zorvan_function_data_view_of(const vector_t *vector) {
  for (const auto &other : zorvan.vectors)
    if (other->initialized && other->function != nullptr && other->function->vector_value == vector)
      return other.get();
  return nullptr;
}

double zorvan_vector_get(vector_t *vector, int index) {
  ensure_initialized(vector);
  return gsl_vector_get(vector->value, static_cast<std::size_t>(index));
}

// Reading does not create the copy; zorvan_vector_init_copies does that.
double zorvan_vector_get_initial_static(vector_t *vector, int index) {
  ensure_initialized(vector);
  return copy_element(vector->initial_static, index);
}

double zorvan_vector_get_initial_transient(vector_t *vector, int index) {
  ensure_initialized(vector);
  return copy_element(vector->initial_transient, index);
}

int zorvan_vector_set(vector_t *vector, int index, double value) {
  // Initializing first keeps the write: a later initialization would replace the storage and fill
  // in the DATA values again. A failure is returned here, while the getters end the run.
  if (!vector->initialized && zorvan_vector_init(vector) != 0)
    return -1;
  gsl_vector_set(vector->value, static_cast<std::size_t>(index), value);
  return 0;
}

int zorvan_parse_vector_line(void) {
  const char *given_name = zorvan_get_next_token(nullptr);
  std::string name = given_name != nullptr ? given_name : "";
  expr_t *size_expr = nullptr;
  expr_t *datas = nullptr;
  // Points to the link where the next DATA expression goes, so the list keeps the order of the
  // line and the first element needs no special case.
  expr_t **tail = &datas;
  function_t *function = nullptr;

  // For errors before zorvan_define_vector is called; from that call on the expressions belong to
  // it, and freeing them here would free them twice.
  auto fail = [&]() {
    free_expression(size_expr);
    zorvan_destroy_expression_list(datas);
    return -1;
  };

  while (const char *token = zorvan_get_next_token(nullptr)) {
    if (strcasecmp(token, "SIZE") == 0) {
      // A repeated SIZE replaces the earlier one, which is freed first.
      free_expression(size_expr);
      size_expr = new expr_t;
      if (zorvan_parser_expression(size_expr) != 0)
        return fail();
    } else if (strcasecmp(token, "FUNCTION_DATA") == 0) {
      const char *function_name = zorvan_get_next_token(nullptr);
      if (function_name == nullptr) {
        zorvan_push_error_message("expected function name");
        return fail();
      }
      // The function must already be defined when this line is read.
      function = zorvan_get_function_ptr(function_name);
      if (function == nullptr) {
        zorvan_push_error_message("unknown function '%s'", function_name);
        return fail();
      }
    } else if (strcasecmp(token, "DATA") == 0) {
      // DATA takes every remaining token.
      while (const char *data_text = zorvan_get_next_token(nullptr)) {
        *tail = new expr_t;
        // The new expression is already linked into the list, so fail also frees one that did not
        // parse.
        if (zorvan_parse_expression(data_text, *tail) != 0)
          return fail();
        tail = &(*tail)->next;
      }
    }
    // Other tokens are ignored.
  }

  // Size 0 makes vector_size evaluate the SIZE expression, or take the function's size, on first
  // use.
  vector_t *vector = zorvan_define_vector(given_name != nullptr ? name.c_str() : nullptr, 0, size_expr, datas);
  if (vector == nullptr)
    return -1;
  vector->function = function;
  return 0;
}

// The first vector holds the keys and the optional second one is rearranged along with it.
// Keywords are tested before vector names, and the last order or vector given wins. Without an
// order keyword, descending keeps the value the caller set.
int zorvan_parse_vector_sort_line(vector_sort_t *sort) {
  if (zorvan_parser_vector(&sort->v1) != 0)
    return -1;
  while (const char *token = zorvan_get_next_token(nullptr)) {
    if (strcasecmp(token, "ASCENDING_ORDER") == 0) {
      sort->descending = 0;
    } else if (strcasecmp(token, "DESCENDING_ORDER") == 0) {
      sort->descending = 1;
    } else if (vector_t *along = zorvan_get_vector_ptr(token); along != nullptr) {
      sort->v2 = along;
    } else {
      return zorvan_push_error_message("unknown keyword or vector identifier '%s'", token);
    }
  }
  return 0;
}

int zorvan_instruction_vector_sort(void *argument) {
  auto *sort = static_cast<vector_sort_t *>(argument);
  vector_t *v1 = sort->v1;
  // Sorting a vector along itself is sorting it.
  vector_t *v2 = sort->v2 != v1 ? sort->v2 : nullptr;
  if (init_for_sort(v1) != 0 || (v2 != nullptr && init_for_sort(v2) != 0))
    return -1;
  auto n = static_cast<std::size_t>(v1->size);
  // A longer v2 is accepted: with 3 keys and 5 elements, only its first 3 move.
  if (v2 != nullptr && v2->size < v1->size)
    return zorvan_push_error_message("cannot sort vector '%s' along '%s': it has %d elements and '%s' only %d",
                                     v1->name.c_str(), v2->name.c_str(), v1->size, v2->name.c_str(), v2->size);

  // A stable sort, with NaN last, so that equal keys keep the order of the
  // vector permuted along.
  std::vector<std::size_t> order(n);
  // Indices are sorted instead of values, so one order can be applied to both vectors and keep
  // their pairs together. v1 must not change until the sort ends, because the comparison reads it.
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [v1](std::size_t a, std::size_t b) {
    return less_nan_last(gsl_vector_get(v1->value, a), gsl_vector_get(v1->value, b));
  });
  permute(v1->value, order);
  if (v2 != nullptr)
    permute(v2->value, order);
  // Descending is the ascending result reversed, so NaN comes first and equal keys end up in the
  // opposite of their earlier order. Keys {1, 1, 2} along {10, 20, 30} give {2, 1, 1} and {30, 20,
  // 10}.
  if (sort->descending) {
    reverse_first(v1->value, n);
    if (v2 != nullptr)
      reverse_first(v2->value, n);
  }
  return 0;
}

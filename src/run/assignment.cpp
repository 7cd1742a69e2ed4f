// Assignments: "name = expression" lines that write a variable, elements of
// a vector or matrix, or their _init and _0 copies, optionally only inside a
// window of time. Several assignments may target one object; the rules of
// zorvan_assign_scalar decide which one acts in which step.
#include "zorvan_internal.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// A reference, not a copy: reads see the current time and step counters, and what element_at
// writes to i and j is what the expressions then use.
zorvan_special_vars_t &special = zorvan.special_vars;

// A value that does not fit an int counts as 0, which the tests below take as "not static" and
// "not the first step".
int truncated(var_t *variable) {
  int value = 0;
  return zorvan_truncate_to_int(zorvan_special(variable), &value) == 0 ? value : 0;
}

bool in_static(void) { return truncated(special.in_static) != 0; }
bool on_first_static_step(void) { return truncated(special.step_static) == 1; }

std::string without_white_space(const std::string &text) {
  std::string result;
  // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)))
      result += c;
  return result;
}

// True when the first occurrence of suffix in name is at its end.
bool ends_in(const std::string &name, const char *suffix) {
  // For "x_init" the suffix is found at 1 and 1 + 5 is the length 6, so it matches. For "a_0b_0"
  // the first "_0" is at 1 and 1 + 2 is not 6, so the name is kept whole.
  std::size_t at = name.find(suffix);
  return at != std::string::npos && at + std::strlen(suffix) == name.size();
}

// "name@t0" acts while t is within a tenth of dt of t0.
std::string expand_time_point(const std::string &left) {
  std::size_t at = left.find('@');
  if (at == std::string::npos)
    return left;
  std::string t0 = left.substr(at + 1);
  // "x@2" becomes "x[(2)-0.1*dt:(2)+(0.1)*dt]", so with dt = 1 it acts for 1.9 <= t < 2.1. From
  // here on it is an ordinary window. The parentheses keep a t0 that is itself an expression
  // together.
  return left.substr(0, at) + "[(" + t0 + ")-0.1*dt:(" + t0 + ")+(0.1)*dt]";
}

// The text is taken by value because zorvan_parse_range wants a writable buffer. The caller's
// piece stays whole, which the matrix range needs since it is parsed twice.
int parse_range_text(std::string text, char open, char separator, char close, expr_t *from, expr_t *to) {
  return zorvan_parse_range(text.data(), open, separator, close, from, to);
}

// The pieces of a left-hand side: name(subscript)<range>[window].
struct left_side {
  std::string name, subscript, range, window;
};

// The pieces keep their delimiters: "A(i,j)<1:2;1:3>[0:5]" gives the name "A", the subscript
// "(i,j)", the range "<1:2;1:3>" and the window "[0:5]". A piece that is not written stays empty.
left_side split_left_side(const std::string &left) {
  left_side pieces;
  // The window is cut off first, then the range, then the subscript. A window can contain
  // parentheses, as the expanded "@" form does, and in another order they would be taken for a
  // subscript.
  std::size_t window = left.find('[');
  std::string rest = left.substr(0, window);
  if (window != std::string::npos)
    pieces.window = left.substr(window);
  std::size_t range = rest.find('<');
  if (range != std::string::npos) {
    pieces.range = rest.substr(range);
    rest.resize(range);
  }
  std::size_t subscript = rest.find('(');
  if (subscript != std::string::npos) {
    pieces.subscript = rest.substr(subscript);
    rest.resize(subscript);
  }
  pieces.name = rest;
  return pieces;
}

// On success exactly one of the three pointers is set, and the later code tells the kind of target
// by which one it is. A matrix hides a vector of the same name, and a vector hides a variable.
int bind_target(assignment_t *assignment, const std::string &name) {
  if ((assignment->matrix = zorvan_get_matrix_ptr(name.c_str())) != nullptr)
    return 0;
  if ((assignment->vector = zorvan_get_vector_ptr(name.c_str())) != nullptr)
    return 0;
  if ((assignment->variable = zorvan_get_variable_ptr(name.c_str())) != nullptr)
    return 0;
  if (zorvan.implicit_none)
    return zorvan_push_error_message("undefined symbol '%s' and disabled implicit definition", name.c_str());
  // An unknown name becomes a new variable, so a vector or matrix has to be defined before the
  // line that assigns to it.
  assignment->variable = zorvan_define_variable(name.c_str());
  return assignment->variable != nullptr ? 0 : -1;
}

int parse_matrix_target(assignment_t *assignment, const left_side &pieces) {
  if (!pieces.subscript.empty()) {
    const std::string &sub = pieces.subscript;
    // This is a search for the letters in the text. "(1,2)" is a single element, "(i,2)" loops
    // over rows only, "(2,j)" over columns only, and "(j,i)" over both but without being plain.
    bool uses_i = sub.find('i') != std::string::npos;
    bool uses_j = sub.find('j') != std::string::npos;
    assignment->single = !uses_i && !uses_j;
    assignment->row_loop_only = uses_i && !uses_j;
    assignment->col_loop_only = uses_j && !uses_i;
    // White space is already gone, so "( i , j )" matches too. Plain means that the loop position
    // is the element itself and the subscripts need no evaluation.
    assignment->plain = sub == "(i,j)";
    if (parse_range_text(sub, '(', ',', ')', &assignment->row, &assignment->col) != 0)
      return -1;
  } else {
    assignment->plain = 1;
  }
  if (!pieces.range.empty()) {
    // In "<1:2;3:4>" the semicolon closes the row limits and opens the column limits, so the same
    // text is read twice with different delimiters.
    if (parse_range_text(pieces.range, '<', ':', ';', &assignment->row_min, &assignment->row_max) != 0 ||
        parse_range_text(pieces.range, ';', ':', '>', &assignment->col_min, &assignment->col_max) != 0)
      return -1;
  }
  return 0;
}

int parse_vector_target(assignment_t *assignment, const left_side &pieces) {
  if (!pieces.subscript.empty()) {
    // The last parenthesis is the one that closes the subscript, as the expression may have its
    // own. "(2*i)" has it at 4, and the three characters from 1 on are "2*i".
    std::size_t close = pieces.subscript.rfind(')');
    if (close == std::string::npos)
      return zorvan_push_error_message("unmatched parenthesis for '%s'", pieces.name.c_str());
    std::string inside = pieces.subscript.substr(1, close - 1);
    assignment->single = inside.find('i') == std::string::npos;
    assignment->plain = inside == "i";
    // A vector uses only the row expression. The column one stays empty, which index_of turns into
    // column 0.
    if (zorvan_parse_expression(inside.c_str(), &assignment->row) != 0)
      return -1;
  } else {
    assignment->plain = 1;
  }
  if (!pieces.range.empty() &&
      parse_range_text(pieces.range, '<', ':', '>', &assignment->row_min, &assignment->row_max) != 0)
    return -1;
  return 0;
}

// The 1-based subscript written in the input as a 0-based index; a value
// that is no int becomes an index that the vector or matrix refuses.
int index_of(expr_t *subscript) {
  // An absent subscript, as for a variable or the column of a vector, counts as index 0.
  if (subscript->n_factors == 0)
    return 0;
  int value = 0;
  if (zorvan_truncate_to_int(zorvan_evaluate_expression(subscript), &value) != 0)
    return -1;
  // A subscript of 3 gives index 2, and 2.9 is truncated to 2 and gives 1. A subscript of 0 gives
  // -1, which is refused later like any other index out of range.
  return value - 1;
}

// A range limit, 1-based in the input, rounded half away from zero.
int range_limit(expr_t *limit, const char *which, int *value) {
  if (zorvan_round_away_to_int(zorvan_evaluate_expression(limit), value) != 0)
    return zorvan_push_error_message("%s of the assignment range is not an integer", which);
  return 0;
}

// The element an assignment writes at loop position (r, k).
void element_at(assignment_t *assignment, int r, int k, int *row, int *col) {
  // Both are set even for a plain assignment, because the right-hand side may use them. They must
  // be in place before the subscripts and the right-hand side are evaluated.
  zorvan_special(special.i) = r + 1;
  zorvan_special(special.j) = k + 1;
  if (assignment->plain) {
    *row = r;
    *col = k;
  } else {
    *row = index_of(&assignment->row);
    *col = index_of(&assignment->col);
  }
}

bool has_window(const assignment_t *assignment) { return assignment->t_min.n_factors != 0; }

bool window_contains_now(assignment_t *assignment) {
  double t = zorvan_special(special.t);
  // The upper end is excluded, so of two windows [0:1] and [1:2] only the second acts at t = 1.
  return zorvan_evaluate_expression(&assignment->t_min) <= t && t < zorvan_evaluate_expression(&assignment->t_max);
}

bool same_target(const assignment_t *a, const assignment_t *b) {
  return a->variable == b->variable && a->vector == b->vector && a->matrix == b->matrix;
}

void find_others(assignment_t *assignment) {
  for (const auto &other : zorvan.assignments)
    if (other.get() != assignment && same_target(other.get(), assignment))
      assignment->others.push_back(other.get());
  assignment->others_found = true;
}

// Whether another assignment writes element (row, col) when its own loop
// runs; i and j are left as they were.
bool writes_element(assignment_t *other, int row, int col) {
  // element_at overwrites i and j, while the assignment that asks still has to evaluate its own
  // right-hand side with them.
  double saved_i = zorvan_special(special.i), saved_j = zorvan_special(special.j);
  bool writes = false;
  int r0 = 0, r1 = 1, c0 = 0, c1 = 1;
  // A single assignment needs no limits and runs the loop once. If the limits of another one
  // cannot be worked out, it counts as not writing the element.
  if (other->single || zorvan_get_assignment_array_boundaries(other, &r0, &r1, &c0, &c1) == 0) {
    for (int r = r0; r < r1 && !writes; r++) {
      for (int k = c0; k < c1 && !writes; k++) {
        int other_row = 0, other_col = 0;
        element_at(other, r, k, &other_row, &other_col);
        writes = other_row == row && other_col == col;
      }
    }
  }
  zorvan_special(special.i) = saved_i;
  zorvan_special(special.j) = saved_j;
  return writes;
}

// A plain assignment yields to a window that is open now, and during the
// static steps to an _0 assignment of the same element and, on the first
// static step, to an _init assignment of the same object. An override in a
// conditional block that this step has passed by does not act, so it does
// not count; one in a block still ahead may act and counts.
bool plain_yields(assignment_t *assignment, int row, int col) {
  if (!assignment->others_found)
    find_others(assignment);
  for (assignment_t *other : assignment->others) {
    if (zorvan_block_skipped_in_this_pass(other->block))
      continue;
    // Windows are compared by object, not by element: an open window on v(1) holds back a plain
    // v(i) for all of its elements.
    if (has_window(other) && window_contains_now(other))
      return true;
    // This one goes element by element. With v_0(i)<2:3> the plain assignment yields for indices 1
    // and 2 and still writes the rest.
    if (in_static() && other->is_zero && writes_element(other, row, col))
      return true;
    if (in_static() && on_first_static_step() && other->is_init)
      return true;
  }
  return false;
}

// Besides the current value, an element has one cell that keeps the value of the first static step
// and one that follows each static step, so that it ends up with the last of them.
struct target_cells {
  double *value = nullptr;
  double *initial_static = nullptr;
  double *initial_transient = nullptr;
};

// The three cells of the element; 1 when there is no such element (the
// error went through the GSL policy), -1 when the storage cannot be made.
int find_cells(assignment_t *assignment, int row, int col, target_cells *cells) {
  // The pointers are read from the record at each call, because applying an alias makes them point
  // into another object.
  if (assignment->variable != nullptr) {
    *cells = {assignment->variable->value, assignment->variable->initial_static,
              assignment->variable->initial_transient};
    return 0;
  }
  // A negative index reaches GSL as a huge one, which it reports as out of
  // range.
  auto as_index = [](int index) { return static_cast<std::size_t>(static_cast<long>(index)); };
  if (assignment->vector != nullptr) {
    vector_t *vector = assignment->vector;
    // This has to come before the cells are taken, since it provides the storage they point into.
    if (zorvan_vector_init_copies(vector) != 0)
      return -1;
    cells->value = gsl_vector_ptr(vector->value, as_index(row));
    // GSL returns null for an index out of range once its error handler lets the program go on.
    // The copies are indexed only after this test has passed.
    if (cells->value == nullptr)
      return 1;
    cells->initial_static = gsl_vector_ptr(vector->initial_static, as_index(row));
    cells->initial_transient = gsl_vector_ptr(vector->initial_transient, as_index(row));
    return 0;
  }
  matrix_t *matrix = assignment->matrix;
  if (zorvan_matrix_init_copies(matrix) != 0)
    return -1;
  cells->value = gsl_matrix_ptr(matrix->value, as_index(row), as_index(col));
  if (cells->value == nullptr)
    return 1;
  cells->initial_static = gsl_matrix_ptr(matrix->initial_static, as_index(row), as_index(col));
  cells->initial_transient = gsl_matrix_ptr(matrix->initial_transient, as_index(row), as_index(col));
  return 0;
}

// Relies on bind_target having succeeded: with neither a variable nor a vector, the matrix is used
// without a test.
bool is_constant_target(const assignment_t *assignment) {
  if (assignment->variable != nullptr)
    return assignment->variable->is_constant != 0;
  if (assignment->vector != nullptr)
    return assignment->vector->is_constant != 0;
  return assignment->matrix->is_constant != 0;
}

// The name is looked up in the same order as in bind_target. An alias names one cell, so a vector
// or matrix needs a subscript and a variable must not have one.
int parse_alias_target(alias_t *alias, const std::string &existing, const char *keyword_as_written) {
  std::size_t open = existing.find('(');
  std::string name = existing.substr(0, open);
  std::string subscript = open == std::string::npos ? "" : existing.substr(open);
  if ((alias->target_matrix = zorvan_get_matrix_ptr(name.c_str())) != nullptr) {
    std::string copy = subscript;
    return zorvan_parse_range(copy.data(), '(', ',', ')', &alias->row, &alias->col);
  }
  if ((alias->target_vector = zorvan_get_vector_ptr(name.c_str())) != nullptr) {
    std::size_t close = subscript.rfind(')');
    if (close == std::string::npos)
      return zorvan_push_error_message("unmatched parenthesis for '%s'", keyword_as_written);
    return zorvan_parse_expression(subscript.substr(1, close - 1).c_str(), &alias->row);
  }
  if ((alias->target_variable = zorvan_get_variable_ptr(name.c_str())) != nullptr) {
    if (!subscript.empty())
      return zorvan_push_error_message("symbol '%s' cannot be subscripted", name.c_str());
    return 0;
  }
  return zorvan_push_error_message("unknown allegedly existing object '%s'", existing.c_str());
}

// The value stays 1-based here. One that is no int becomes 0, which zorvan_instruction_alias
// rejects as less than 1.
int alias_subscript(expr_t *subscript) {
  int value = 0;
  if (zorvan_truncate_to_int(zorvan_evaluate_expression(subscript), &value) != 0)
    return 0;
  return value;
}

}  // namespace

int zorvan_parse_assignment(const char *line, assignment_t *assignment) {
  std::string text = line;
  std::size_t equal = text.find('=');
  if (equal == std::string::npos)
    return zorvan_push_error_message("expected '=' in assignment");
  // White space goes first, so the tests for suffixes and for "(i,j)" can compare exact text.
  std::string left = expand_time_point(without_white_space(text.substr(0, equal)));
  std::string right = without_white_space(text.substr(equal + 1));
  if (right.empty())
    return zorvan_push_error_message("empty right-hand side");

  left_side pieces = split_left_side(left);
  std::string name = pieces.name;
  // For "x_init" five of the six characters are dropped, leaving "x". The object is looked up
  // without its suffix, and the flag alone remembers which copy is meant.
  if (ends_in(name, "_init")) {
    assignment->is_init = 1;
    name.resize(name.size() - 5);
  } else if (ends_in(name, "_0")) {
    assignment->is_zero = 1;
    name.resize(name.size() - 2);
  }
  if (bind_target(assignment, name) != 0)
    return -1;
  pieces.name = name;

  if (assignment->variable != nullptr) {
    assignment->single = 1;
    if (!pieces.subscript.empty() || !pieces.range.empty()) {
      // Looked up only to choose the message: a subscript on a function's name most likely means a
      // function definition written with the wrong sign.
      if (zorvan_get_function_ptr(name.c_str()) != nullptr)
        return zorvan_push_error_message("functions are defined using ':=' instead of '='");
      return zorvan_push_error_message("'%s' is neither a vector nor a matrix", name.c_str());
    }
  } else if (assignment->matrix != nullptr) {
    if (parse_matrix_target(assignment, pieces) != 0)
      return -1;
  } else if (parse_vector_target(assignment, pieces) != 0) {
    return -1;
  }

  if (!pieces.window.empty() &&
      parse_range_text(pieces.window, '[', ':', ']', &assignment->t_min, &assignment->t_max) != 0)
    return -1;
  return zorvan_parse_expression(right.c_str(), &assignment->rhs);
}

int zorvan_parse_assignment_line(const char *line) {
  // The list holds pointers to heap records, so the address given to the instruction stays valid
  // as more lines are read.
  zorvan.assignments.push_back(std::make_unique<assignment_t>());
  assignment_t *assignment = zorvan.assignments.back().get();
  // Remembered so that plain_yields can tell whether the block of this assignment has been passed
  // by in the current step.
  assignment->block = zorvan.active_conditional_block;
  if (zorvan_parse_assignment(line, assignment) != 0)
    return -1;
  zorvan_define_instruction(&zorvan_instruction_assignment, assignment);
  return 0;
}

// The limits are 0-based with the upper one excluded. Only the lower limit is reduced by one:
// "<2:4>" gives 1 and 4, which runs over indices 1, 2 and 3. A reversed range gives a loop that
// does not run.
int zorvan_get_assignment_array_boundaries(assignment_t *assignment, int *row_min, int *row_max, int *col_min,
                                           int *col_max) {
  *row_min = 0, *row_max = 1, *col_min = 0, *col_max = 1;
  if (assignment->row_min.n_factors != 0 || assignment->row_max.n_factors != 0) {
    if (range_limit(&assignment->row_min, "the first row", row_min) != 0 ||
        range_limit(&assignment->row_max, "the last row", row_max) != 0)
      return -1;
    *row_min -= 1;
  } else if (assignment->vector != nullptr) {
    if (zorvan_vector_init(assignment->vector) != 0)
      return -1;
    *row_max = assignment->vector->size;
  } else if (assignment->matrix != nullptr) {
    if (zorvan_matrix_init(assignment->matrix) != 0)
      return -1;
    // For "A(2,j)" the row limits become 1 and 2, so the row loop runs once and i is 2 while the
    // right-hand side is evaluated.
    if (assignment->col_loop_only) {
      if (range_limit(&assignment->row, "the row", row_max) != 0)
        return -1;
      *row_min = *row_max - 1;
    } else {
      *row_max = assignment->matrix->rows;
    }
  }
  // A vector or variable keeps the column limits 0 and 1, so the inner loop runs once.
  if (assignment->matrix == nullptr)
    return 0;
  if (assignment->col_min.n_factors != 0 || assignment->col_max.n_factors != 0) {
    if (range_limit(&assignment->col_min, "the first column", col_min) != 0 ||
        range_limit(&assignment->col_max, "the last column", col_max) != 0)
      return -1;
    *col_min -= 1;
  } else if (assignment->row_loop_only) {
    // For "A(i,3)" the column limits become 2 and 3, a single pass with j equal to 3.
    if (range_limit(&assignment->col, "the column", col_max) != 0)
      return -1;
    *col_min = *col_max - 1;
  } else {
    *col_max = assignment->matrix->cols;
  }
  return 0;
}

int zorvan_instruction_assignment(void *argument) {
  auto *assignment = static_cast<assignment_t *>(argument);
  int r0 = 0, r1 = 1, c0 = 0, c1 = 1;
  // A single assignment keeps the default limits and runs once with i and j equal to 1; its
  // subscripts are then evaluated in element_at.
  if (!assignment->single && zorvan_get_assignment_array_boundaries(assignment, &r0, &r1, &c0, &c1) != 0)
    return -1;
  for (int r = r0; r < r1; r++) {
    for (int k = c0; k < c1; k++) {
      int row = 0, col = 0;
      element_at(assignment, r, k, &row, &col);
      if (zorvan_assign_scalar(assignment, row, col) != 0)
        return -1;
    }
  }
  return 0;
}

// The tests run from the strongest to the weakest: a missing element, a held variable and a
// constant stop any assignment, then the _init, _0 and window forms follow their own rules, and a
// plain one acts last.
int zorvan_assign_scalar(assignment_t *assignment, int row, int col) {
  target_cells cells;
  // A missing element is not an error here, as the GSL policy has dealt with it, so the loop goes
  // on with the next one.
  if (int found = find_cells(assignment, row, col, &cells); found != 0)
    return found < 0 ? -1 : 0;

  if (assignment->variable != nullptr && zorvan_study_holds_variable(assignment->variable))
    return 0;
  // A constant is written only while the static step is 1 and the transient step is still 0; in
  // later steps it keeps that value.
  if (is_constant_target(assignment) &&
      !(truncated(special.step_static) == 1 && truncated(special.step_transient) == 0))
    return 0;

  if (assignment->is_init) {
    // The right-hand side is evaluated once, on the first static step, and fills all three cells.
    if (in_static() && on_first_static_step())
      *cells.value = *cells.initial_static = *cells.initial_transient = zorvan_evaluate_expression(&assignment->rhs);
    return 0;
  }
  if (assignment->is_zero) {
    // Repeated in each static step, so the last one decides the starting value of the transient.
    // The first static value is left alone.
    if (in_static())
      *cells.value = *cells.initial_transient = zorvan_evaluate_expression(&assignment->rhs);
    return 0;
  }
  if (has_window(assignment)) {
    // Outside the window nothing is written and the element keeps the value it had. The two
    // initial cells are not touched.
    if (window_contains_now(assignment))
      *cells.value = zorvan_evaluate_expression(&assignment->rhs);
    return 0;
  }
  if (plain_yields(assignment, row, col))
    return 0;
  // Evaluated before any cell is written and only once, so in "x = x + 1" the cells all receive
  // the same new value.
  double value = zorvan_evaluate_expression(&assignment->rhs);
  *cells.value = value;
  if (in_static()) {
    *cells.initial_transient = value;
    if (on_first_static_step())
      *cells.initial_static = value;
  }
  return 0;
}

// Applies the rule for the initial cells of a plain assignment to a value that is already in the
// variable. Outside the static steps it does nothing.
void zorvan_check_initial_variable(var_t *variable) {
  if (variable == nullptr || !in_static())
    return;
  *variable->initial_transient = *variable->value;
  if (on_first_static_step())
    *variable->initial_static = *variable->value;
}

void zorvan_check_initial_vector(vector_t *vector) {
  // The order counts: null is ruled out first, and the copies are made only during a static step.
  if (vector == nullptr || !in_static() || zorvan_vector_init_copies(vector) != 0)
    return;
  gsl_vector_memcpy(vector->initial_transient, vector->value);
  if (on_first_static_step())
    gsl_vector_memcpy(vector->initial_static, vector->value);
}

void zorvan_check_initial_matrix(matrix_t *matrix) {
  if (matrix == nullptr || !in_static() || zorvan_matrix_init_copies(matrix) != 0)
    return;
  gsl_matrix_memcpy(matrix->initial_transient, matrix->value);
  if (on_first_static_step())
    gsl_matrix_memcpy(matrix->initial_static, matrix->value);
}

// ALIAS new IS existing | ALIAS existing AS new
int zorvan_parse_alias(void) {
  const char *first = zorvan_get_next_token(nullptr);
  // Each token is asked for only if the one before it was there, so reading stops at the first one
  // missing.
  const char *keyword = first != nullptr ? zorvan_get_next_token(nullptr) : nullptr;
  const char *second = keyword != nullptr ? zorvan_get_next_token(nullptr) : nullptr;
  if (first == nullptr || keyword == nullptr || second == nullptr)
    return zorvan_push_error_message("expected ALIAS new IS existing or ALIAS existing AS new");
  std::string new_name, existing;
  if (strcasecmp(keyword, "IS") == 0) {
    new_name = first;
    existing = second;
  } else if (strcasecmp(keyword, "AS") == 0) {
    existing = first;
    new_name = second;
  } else {
    return zorvan_push_error_message("either IS or AS expected instead of '%s'", keyword);
  }

  auto alias = std::make_unique<alias_t>();
  // The target is looked up before the new name is defined, so an unknown target does not leave a
  // variable behind.
  if (parse_alias_target(alias.get(), existing, keyword) != 0)
    return -1;
  alias->variable = zorvan_get_or_define_variable_ptr(new_name.c_str());
  if (alias->variable == nullptr)
    return -1;
  zorvan.aliases.push_back(std::move(alias));
  // The local pointer is empty after the move, so the record has to be taken from the list.
  zorvan_define_instruction(&zorvan_instruction_alias, zorvan.aliases.back().get());
  return 0;
}

// The redirection is made when the instruction runs, since the sizes and subscripts may depend on
// values known only then. It is done once; later runs return at the flag.
int zorvan_instruction_alias(void *argument) {
  auto *alias = static_cast<alias_t *>(argument);
  if (alias->applied)
    return 0;
  var_t *variable = alias->variable;
  double *value = nullptr, *initial_static = nullptr, *initial_transient = nullptr;

  if (alias->target_matrix != nullptr) {
    matrix_t *matrix = alias->target_matrix;
    if (zorvan_matrix_init_copies(matrix) != 0)
      return -1;
    int row = alias_subscript(&alias->row), col = alias_subscript(&alias->col);
    if (row < 1 || col < 1)
      return zorvan_push_error_message("subscripts %d,%d less than 1 in alias '%s'", row, col, variable->name.c_str());
    if (row > matrix->rows)
      return zorvan_push_error_message("row %d greater than matrix size %dx%d in alias '%s'", row, matrix->rows,
                                       matrix->cols, variable->name.c_str());
    if (col > matrix->cols)
      return zorvan_push_error_message("col %d greater than matrix size %dx%d in alias '%s'", col, matrix->rows,
                                       matrix->cols, variable->name.c_str());
    // The subscripts were checked as 1-based numbers, so A(2,3) points at row 1, column 2. From
    // then on the variable and the element share the same three cells.
    value = gsl_matrix_ptr(matrix->value, row - 1, col - 1);
    initial_static = gsl_matrix_ptr(matrix->initial_static, row - 1, col - 1);
    initial_transient = gsl_matrix_ptr(matrix->initial_transient, row - 1, col - 1);
  } else if (alias->target_vector != nullptr) {
    vector_t *vector = alias->target_vector;
    if (zorvan_vector_init_copies(vector) != 0)
      return -1;
    int row = alias_subscript(&alias->row);
    if (row < 1)
      return zorvan_push_error_message("subscript %d less than 1 in alias '%s'", row, variable->name.c_str());
    if (row > vector->size)
      return zorvan_push_error_message("subscript %d greater than vector size %d in alias '%s'", row, vector->size,
                                       variable->name.c_str());
    value = gsl_vector_ptr(vector->value, row - 1);
    initial_static = gsl_vector_ptr(vector->initial_static, row - 1);
    initial_transient = gsl_vector_ptr(vector->initial_transient, row - 1);
  } else {
    // These are the target's cells at this moment. If the target is itself an alias already
    // applied, the new variable points at the same final cells.
    value = alias->target_variable->value;
    initial_static = alias->target_variable->initial_static;
    initial_transient = alias->target_variable->initial_transient;
  }

  // The variable's own cells stay owned by its record and are released
  // with it; only the pointers move.
  if (zorvan_realloc_variable_ptr(variable, value, 0) != 0)
    return -1;
  variable->initial_static = initial_static;
  variable->initial_transient = initial_transient;
  alias->applied = 1;
  return 0;
}

// An alias not applied yet is passed over, because its variable still uses its own cells. With
// several aliases into the vector the first in the list is returned.
var_t *zorvan_alias_into_vector(const vector_t *vector) {
  for (const auto &alias : zorvan.aliases)
    if (alias->applied && alias->target_vector == vector)
      return alias->variable;
  return nullptr;
}

assignment_t::~assignment_t() {
  // A new expression member of the record has to be added to this list to be released. The target
  // and the other assignments are only pointed to and are left alone.
  for (expr_t *e : {&t_min, &t_max, &row_min, &row_max, &col_min, &col_max, &row, &col, &rhs})
    zorvan_destroy_expression(e);
}

alias_t::~alias_t() {
  zorvan_destroy_expression(&row);
  zorvan_destroy_expression(&col);
}

// Aliases stay: their variables keep pointing into the targets' storage
// until the variables themselves go.
void zorvan_free_assignments(void) { zorvan.assignments.clear(); }

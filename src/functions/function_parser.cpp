// The FUNCTION line and the "f(x) := expression" line: the name and its
// argument list, then the settings that make the function algebraic or
// point-wise.
#include "function_internal.h"
#include "mesh.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Which setting gave the function its kind, to refuse a second one.
struct definition_state {
  // Kept as a pointer, not a copy: it is a literal or the user's own keyword in the line being
  // parsed, so it must not be used after that line.
  const char *defined_by = nullptr;
  bool has_data = false;
};

// Each parser of a kind calls this before it touches its own fields, so a refused second
// definition leaves the type of the first: FILE_PATH followed by ROUTINE is an error naming both.
int claim_kind(function_t *function, definition_state &state, const char *keyword, int type) {
  if (state.defined_by != nullptr)
    return zorvan_push_error_message("function '%s' is defined by both %s and %s", function->name.c_str(),
                                     state.defined_by, keyword);
  state.defined_by = keyword;
  function->type = type;
  return 0;
}

// ROUTINE: a routine loaded earlier by LOAD_ROUTINE computes the value.
int parse_routine(function_t *function, definition_state &state) {
  if (claim_kind(function, state, "ROUTINE", ZORVAN_FUNCTION_ROUTINE) != 0)
    return -1;
  const char *name = zorvan_get_next_token(nullptr);
  if (name == nullptr)
    return zorvan_push_error_message("expected routine name");
  void *routine = zorvan_get_routine_ptr(name);
  if (routine == nullptr)
    return zorvan_push_error_message("undefined routine '%s'", name);
  // The pointer carries no type, so nothing checks the signature: the routine has to take a const
  // double * with the arguments in order and return a double.
  function->routine = reinterpret_cast<double (*)(const double *)>(routine);
  return 0;
}

// "name(a,b,...)" in one token: defines the function and its argument
// variables.
int define_from_token(const char *token, function_t **defined) {
  // The name ends at the parenthesis, and the argument list has to be in the same token: "f(x,y)"
  // is accepted, "f (x,y)" is not.
  const char *open = std::strchr(token, '(');
  if (open == nullptr)
    return zorvan_push_error_message("expected opening parenthesis '(' after function name '%s' (no spaces allowed)",
                                     token);
  std::string name(token, static_cast<std::size_t>(open - token));
  if (name.empty())
    return zorvan_push_error_message("expected function name");
  // length covers both parentheses: for "f(x,y)" it is 5, open[5] is the end of the token, and the
  // list cut out below is the 3 characters "x,y".
  std::size_t length = 0;
  int n = zorvan_count_arguments(open, &length);
  if (n <= 0)
    return -1;
  if (open[length] != '\0')
    return zorvan_push_error_message("unexpected '%s' after the arguments of function '%s'", open + length,
                                     name.c_str());

  // The function is registered before its settings are read. Its own name is therefore known while
  // its expression is parsed, which is why parse_algebraic has to look for a call to itself.
  function_t *function = zorvan_define_function(name.c_str(), n);
  if (function == nullptr)
    return -1;
  // Zeroed, so that entries not reached because of an error are null and not garbage.
  function->var_argument = new var_t *[n]();
  function->var_argument_allocated = 1;
  // By default the columns of a data file are taken in order, counted from 1: f(x,y) reads x from
  // column 1, y from 2 and the value from 3. COLUMNS overrides this.
  function->column = new int[n + 1];
  for (int k = 0; k <= n; k++)
    function->column[k] = k + 1;

  std::string list(open + 1, length - 2);
  std::size_t start = 0;
  for (int k = 0; k < n; k++) {
    std::size_t comma = list.find(',', start);
    std::string argument = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // For "x,y" the comma is at 1 and the next argument starts at 2. After the last argument comma
    // is npos and this wraps to 0, which is not used because the loop ends.
    start = comma + 1;
    if (argument.empty())
      return zorvan_push_error_message("empty argument %d of function '%s'", k + 1, name.c_str());
    // The arguments are global variables, shared with any other use of the name; evaluating the
    // function sets them for a moment and restores them.
    function->var_argument[k] = zorvan_get_or_define_variable_ptr(argument.c_str());
    if (function->var_argument[k] == nullptr)
      return -1;
    // Two arguments on one variable would make the second value overwrite the first in each call.
    for (int previous = 0; previous < k; previous++)
      if (function->var_argument[previous] == function->var_argument[k])
        return zorvan_push_error_message("argument '%s' of function '%s' is given twice", argument.c_str(),
                                         name.c_str());
  }
  *defined = function;
  return 0;
}

// Searches the arguments of each factor too, so f(x) := 1 + sin(f(x)) is found. The bodies of
// other functions are not followed.
bool calls_function(const expr_t &expr, const function_t *function) {
  for (int k = 0; k < expr.n_factors; k++) {
    const factor_t &factor = expr.factors[k];
    // The type carries more bits than the kind, so it is masked before the comparison.
    if ((factor.type & ZORVAN_FACTOR_KIND_MASK) == ZORVAN_FACTOR_USER_FUNCTION && factor.function == function)
      return true;
    if (factor.arg != nullptr)
      for (int a = 0; a < zorvan_factor_argument_slots(&factor); a++)
        if (calls_function(factor.arg[a], function))
          return true;
  }
  return false;
}

// "=" or ":=" (possibly glued to the start of the expression): the rest of
// the line is the expression.
int parse_algebraic(function_t *function, definition_state &state, const char *token) {
  if (claim_kind(function, state, "an expression", ZORVAN_FUNCTION_ALGEBRAIC) != 0)
    return -1;
  // Skips the two characters of ":=" or the one of "="; whatever was glued to it, as in "=x^2",
  // begins the expression.
  std::string text = token + (token[0] == ':' ? 2 : 1);
  // The tokenizer has cut the line at blanks, so the part it has not reached is joined back with a
  // space: "f(x) := x^2 + 1" gives "  x^2 + 1" or the like. Moving the state to the end of the
  // line leaves no tokens to be read as settings.
  if (zorvan.strtok_state != nullptr) {
    text += " ";
    text += zorvan.strtok_state;
    zorvan.strtok_state += std::strlen(zorvan.strtok_state);
  }
  if (text.find_first_not_of(" \t\n") == std::string::npos)
    return zorvan_push_error_message("empty right-hand side of function '%s'", function->name.c_str());
  if (zorvan_parse_expression(text.c_str(), &function->algebraic_expression) != 0)
    return -1;
  // Names are bound as the line is read, so only the function itself can
  // make a loop, and it would never end.
  if (calls_function(function->algebraic_expression, function)) {
    // The function stays in the registry after the error, so it must not keep an expression that
    // leads back to itself.
    zorvan_destroy_expression(&function->algebraic_expression);
    return zorvan_push_error_message("function '%s' cannot call itself", function->name.c_str());
  }
  return 0;
}

// Stores the path alone. The file is read by parse_function_rest after the whole line, because
// COLUMNS may follow.
int parse_file_path(function_t *function, definition_state &state) {
  if (claim_kind(function, state, "FILE_PATH", ZORVAN_FUNCTION_POINTWISE_FILE) != 0)
    return -1;
  return zorvan_parser_string(function->data_file_path);
}

// FILE: the path of a file object defined earlier, evaluated now.
int parse_file(function_t *function, definition_state &state) {
  if (claim_kind(function, state, "FILE", ZORVAN_FUNCTION_POINTWISE_FILE) != 0)
    return -1;
  file_t *file = nullptr;
  if (zorvan_parser_file(&file) != 0)
    return -1;
  return zorvan_evaluate_string(file->format, file->n_format_args, file->arg, function->data_file_path);
}

// One vector per argument in order, then the values: f(x,y) VECTORS a b c takes x from a, y from b
// and the values from c. Sizes are compared at initialisation, not here.
int parse_vectors(function_t *function, definition_state &state, const char *keyword) {
  if (claim_kind(function, state, keyword, ZORVAN_FUNCTION_POINTWISE_VECTOR) != 0)
    return -1;
  int n = function->n_arguments;
  function->vector_argument = new vector_t *[n]();
  for (int k = 0; k < n; k++)
    if (zorvan_parser_vector(&function->vector_argument[k]) != 0)
      return -1;
  return zorvan_parser_vector(&function->vector_value);
}

// One number per argument and one for the value: COLUMNS 1 3 2 for f(x,y) takes x from column 1, y
// from 3 and the value from 2. They are expressions evaluated once, now.
int parse_columns(function_t *function) {
  int n = function->n_arguments;
  for (int k = 0; k <= n; k++) {
    const char *token = zorvan_get_next_token(nullptr);
    if (token == nullptr)
      return zorvan_push_error_message("expected %d columns specifications", n + 1);
    expr_t expr;
    if (zorvan_parse_expression(token, &expr) != 0)
      return -1;
    double value = zorvan_evaluate_expression(&expr);
    // Released before the checks, so that the error return below leaks nothing.
    zorvan_destroy_expression(&expr);
    int column;
    // Reading the file uses column - 1 as an index, so 0 or less would fall before the first
    // column.
    if (zorvan_truncate_to_int(value, &column) != 0 || column < 1)
      return zorvan_push_error_message("column numbers start at 1, '%s' is not a column of function '%s'", token,
                                       function->name.c_str());
    function->column[k] = column;
  }
  return 0;
}

int parse_sizes(function_t *function) {
  // A repeated SIZES replaces the earlier one, whose expressions are freed here. The pointer is
  // cleared so that a failure in the parsing below does not leave the destructor a freed array.
  if (function->expr_rectangular_mesh_size != nullptr) {
    for (int k = 0; k < function->n_arguments; k++)
      zorvan_destroy_expression(&function->expr_rectangular_mesh_size[k]);
    delete[] function->expr_rectangular_mesh_size;
    function->expr_rectangular_mesh_size = nullptr;
  }
  return zorvan_parser_expressions(&function->expr_rectangular_mesh_size, function->n_arguments);
}

// The arguments of a function over a mesh are the mesh's coordinates x, y, z
// (the variables the interpolators set), in that order.
int check_mesh_arguments(const function_t *function) {
  const char *name = function->name.c_str();
  // Comes before the loop because there are just three messages and coordinates to index.
  if (function->n_arguments > 3)
    return zorvan_push_error_message("function '%s' cannot be MESH and have more than 3 arguments", name);
  static const char *const messages[3] = {"first argument of function '%s' should be 'x'",
                                          "second argument of function '%s' should be 'y'",
                                          "third argument of function '%s' should be 'z'"};
  // The variables themselves are compared, by address: f(x) and f(x,y) pass, while f(y) and f(y,x)
  // are refused.
  for (int k = 0; k < function->n_arguments; k++)
    if (function->var_argument[k] != zorvan_mesh.xyz_args[k])
      return zorvan_push_error_message(messages[k], name);
  return 0;
}

// MESH mesh DATA|VECTOR vector NODES|CELLS: values at the nodes or cells of
// a mesh, held in a new vector that takes the mesh's size when it is read.
int parse_mesh(function_t *function, definition_state &state) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected mesh name");
  mesh_t *mesh = zorvan_get_mesh_ptr(token);
  if (mesh == nullptr)
    return zorvan_push_error_message("undefined mesh '%s'", token);

  if ((token = zorvan_get_next_token(nullptr)) == nullptr)
    return zorvan_push_error_message("expected keyword DATA or VECTOR");
  // DATA and VECTOR are read alike; the choice changes nothing but the wording of an error.
  const bool data = strcasecmp(token, "DATA") == 0;
  if (!data && strcasecmp(token, "VECTOR") != 0)
    return zorvan_push_error_message("expected keyword DATA or VECTOR instead of '%s'", token);
  if ((token = zorvan_get_next_token(nullptr)) == nullptr)
    return zorvan_push_error_message(data ? "expected data name" : "expected vector name");
  // Copied, as token goes on to hold the next word.
  const std::string vector_name = token;

  if ((token = zorvan_get_next_token(nullptr)) == nullptr)
    return zorvan_push_error_message("expected either NODES or CELLS");
  int type = 0;
  if (strcasecmp(token, "NODES") == 0)
    type = ZORVAN_FUNCTION_MESH_NODES;
  else if (strcasecmp(token, "CELLS") == 0)
    type = ZORVAN_FUNCTION_MESH_CELLS;
  else
    return zorvan_push_error_message("expected either NODES or CELLS instead of '%s'", token);

  // The kind and the arguments are checked before the vector is defined, so a line refused for
  // either reason does not leave a vector behind.
  if (claim_kind(function, state, "MESH", type) != 0 || check_mesh_arguments(function) != 0)
    return -1;
  function->vector_value = zorvan_define_vector(vector_name.c_str(), 0, nullptr, nullptr);
  if (function->vector_value == nullptr)
    return -1;
  function->mesh = mesh;
  // Data at cells need the cells, which the mesh builds when it is read.
  if (type == ZORVAN_FUNCTION_MESH_CELLS)
    zorvan_mesh.need_cells = 1;
  return 0;
}

// One setting; sets done when the rest of the line is no more settings.
int parse_setting(function_t *function, definition_state &state, const char *token, bool &done) {
  // Tested first, and by prefix, because the sign may be glued to the expression. parse_algebraic
  // takes the rest of the line, hence done.
  if (std::strncmp(token, ":=", 2) == 0 || token[0] == '=') {
    done = true;
    return parse_algebraic(function, state, token);
  }
  // Every token after DATA is read as a number of the data, so other settings have to come before
  // it on the line.
  if (strcasecmp(token, "DATA") == 0) {
    done = true;
    if (claim_kind(function, state, "DATA", ZORVAN_FUNCTION_POINTWISE_DATA) != 0)
      return -1;
    state.has_data = true;
    return zorvan_function_read_inline_data(function);
  }
  if (strcasecmp(token, "FILE_PATH") == 0)
    return parse_file_path(function, state);
  if (strcasecmp(token, "FILE") == 0)
    return parse_file(function, state);
  // The user's own spelling is passed on, so a message about two definitions quotes the word that
  // was written.
  if (strcasecmp(token, "VECTORS") == 0 || strcasecmp(token, "VECTOR_DATA") == 0)
    return parse_vectors(function, state, token);
  if (strcasecmp(token, "COLUMNS") == 0)
    return parse_columns(function);
  if (strcasecmp(token, "INTERPOLATION") == 0)
    return zorvan_function_set_interpolation(function, zorvan_get_next_token(nullptr));
  if (strcasecmp(token, "SIZES") == 0)
    return parse_sizes(function);
  if (strcasecmp(token, "ROUTINE") == 0)
    return parse_routine(function, state);
  if (strcasecmp(token, "MESH") == 0)
    return parse_mesh(function, state);

  // The two arrays are paired by position and the count 4 is passed below, so a new keyword needs
  // its expression at the same index and a larger count.
  static const char *const keywords[] = {"INTERPOLATION_THRESHOLD", "SHEPARD_RADIUS", "SHEPARD_EXPONENT",
                                         "X_INCREASES_FIRST"};
  expr_t *const expressions[] = {&function->expr_multidim_threshold, &function->expr_shepard_radius,
                                 &function->expr_shepard_exponent, &function->expr_x_increases_first};
  // A result of 1 means that no keyword matched; any other result goes back to the caller, which
  // stops on anything but 0.
  int matched = zorvan_parser_match_keyword_expression(token, keywords, expressions, 4);
  if (matched != 1)
    return matched;
  return zorvan_push_error_message("unknown keyword '%s'", token);
}

// f_a, f_b and f_n of a one-argument point-wise function; bound to the
// data now when there is any (data in vectors binds at initialisation).
int define_auxiliary_variables(function_t *function) {
  const std::string &name = function->name;
  function->var_a = zorvan_define_variable((name + "_a").c_str());
  function->var_b = zorvan_define_variable((name + "_b").c_str());
  function->var_n = zorvan_define_variable((name + "_n").c_str());
  if (function->var_a == nullptr || function->var_b == nullptr || function->var_n == nullptr)
    return -1;
  // Data given inline or in a file is there already: the abscissas 0, 1, 2 give f_a = 0, f_b = 2
  // and f_n = 3. With VECTORS data_size is still 0, and bind_auxiliary_variables does the same
  // later.
  if (function->data_size > 0) {
    zorvan_realloc_variable_ptr(function->var_a, &function->data_argument[0][0], 0);
    zorvan_realloc_variable_ptr(function->var_b, &function->data_argument[0][function->data_size - 1], 0);
    *function->var_n->value = function->data_size;
  }
  return 0;
}

// The settings after the name, from the tokenizer, and what they imply.
int parse_function_rest(const char *first_token) {
  // Runs in three stages: the name and arguments are defined, the settings are read until the line
  // ends or one of them takes the rest, and then what depends on all settings together is done.
  function_t *function = nullptr;
  if (define_from_token(first_token, &function) != 0)
    return -1;

  definition_state state;
  bool done = false;
  while (!done) {
    const char *token = zorvan_get_next_token(nullptr);
    if (token == nullptr)
      break;
    if (parse_setting(function, state, token, done) != 0)
      return -1;
  }
  // Settings such as INTERPOLATION or COLUMNS claim no kind, so a line with nothing else ends
  // here.
  if (state.defined_by == nullptr)
    return zorvan_push_error_message("function '%s' needs a definition (an expression, DATA, FILE_PATH, VECTORS or MESH)",
                                     function->name.c_str());
  if (function->type == ZORVAN_FUNCTION_ALGEBRAIC)
    return 0;
  // Left until now so that COLUMNS counts on either side of FILE_PATH or FILE. A missing or
  // malformed file is thus reported while the input is parsed, not at the first evaluation.
  if (function->type == ZORVAN_FUNCTION_POINTWISE_FILE && zorvan_function_read_file(function) != 0)
    return -1;
  if (function->n_arguments == 1)
    return define_auxiliary_variables(function);
  return 0;
}

}  // namespace

int zorvan_parse_function(void) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected function name");
  return parse_function_rest(token);
}

// The line's first ":=" gets blanks around it, so that "f(x):=x^2" reads
// as "f(x) := x^2"; the rest is the FUNCTION line's syntax.
int zorvan_parse_function_definition(const char *line) {
  // The tokenizer writes into its text, so it gets a copy of the line, which has to live until
  // parse_function_rest is done.
  std::string text(line);
  bool quoted = false;
  // Stopping one short keeps text[k + 1] inside the text, and an empty line skips the loop. A ":="
  // between double quotes is passed over.
  for (std::size_t k = 0; k + 1 < text.size(); k++) {
    if (text[k] == '"')
      quoted = !quoted;
    else if (!quoted && text[k] == ':' && text[k + 1] == '=') {
      // Without the blank in front, "f(x):=x^2" would be one token and define_from_token would
      // refuse what follows the parenthesis.
      text.replace(k, 2, " := ");
      break;
    }
  }
  const char *token = zorvan_get_next_token(text.data());
  if (token == nullptr)
    return zorvan_push_error_message("expected function name");
  return parse_function_rest(token);
}

// Differential-algebraic equations: PHASE_SPACE, DIFFERENTIAL and the
// equation lines are read and kept, but this program has no solver for
// such systems: a run that holds an equation stops at the first one.
#include "zorvan_internal.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// A copy of an expression, parsed anew from its text; null for none.
expr_t *copy_expression(const expr_t *expression) {
  // Null stands for a missing source, a source without text and a text that does not parse alike.
  if (expression == nullptr || expression->string == nullptr)
    return nullptr;
  // The derivative gets an expr_t of its own, so it shares no pointer with the object it is
  // derived from.
  auto *copy = new expr_t{};
  if (zorvan_parse_expression(expression->string, copy) != 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// For x this gives x_dot, whichever kind of object x is.
std::string dot_name(const std::string &name) { return name + "_dot"; }

// Tries the name as a vector, then as a matrix, and otherwise takes it as a scalar, defining it if
// needed. Vectors and matrices must therefore exist before their PHASE_SPACE line. The entry joins
// the list only once its derivative exists, so a failure adds no half-filled entry.
int add_phase_space_object(const char *name) {
  zorvan_phase_space_object_t object;
  object.name = name;
  if (vector_t *vector = zorvan_get_vector_ptr(name); vector != nullptr) {
    object.vector = vector;
    // Both the numeric size and the size expression are handed over, so that the derivative is
    // dimensioned like its vector.
    object.derivative_vector =
        zorvan_define_vector(dot_name(name).c_str(), vector->size, copy_expression(vector->size_expr), nullptr);
    if (object.derivative_vector == nullptr)
      return -1;
  } else if (matrix_t *matrix = zorvan_get_matrix_ptr(name); matrix != nullptr) {
    object.matrix = matrix;
    object.derivative_matrix =
        zorvan_define_matrix(dot_name(name).c_str(), matrix->rows, copy_expression(matrix->rows_expr), matrix->cols,
                             copy_expression(matrix->cols_expr), nullptr);
    if (object.derivative_matrix == nullptr)
      return -1;
  } else {
    object.variable = zorvan_get_or_define_variable_ptr(name);
    if (object.variable == nullptr)
      return -1;
    // A variable that already has the derivative's name is reused, because zorvan_define_variable
    // returns an existing one. A vector, matrix or function of that name makes it return null.
    object.derivative_variable = zorvan_define_variable(dot_name(name).c_str());
    if (object.derivative_variable == nullptr)
      return -1;
  }
  zorvan.dae.phase_space.push_back(object);
  return 0;
}

int instruction_dae(void *) { return 0; }

// Parses an optional range "<...>" right at the start of text.
int parse_leading_range(const std::string &range, zorvan_dae_equation_t &equation, bool matrix) {
  // A range is optional: without one the limits stay untouched and the call succeeds.
  if (range.empty() || range[0] != '<')
    return 0;
  std::string copy = range;
  if (!matrix)
    return zorvan_parse_range(copy.data(), '<', ':', '>', &equation.i_min, &equation.i_max);
  if (zorvan_parse_range(copy.data(), '<', ':', ';', &equation.i_min, &equation.i_max) != 0)
    return -1;
  // The range parser gets a writable buffer, so the second pass starts from a fresh copy. With
  // "<1:3;1:2>" the first pass reads i from 1 to 3 up to the ';', and this one reads j from 1 to 2
  // starting at it.
  copy = range;
  return zorvan_parse_range(copy.data(), ';', ':', '>', &equation.j_min, &equation.j_max);
}

// Handles "0 = expression", where the residual is simply the text behind the equal sign. The left
// side names no object, so for the indexed forms the first matrix or vector found in the
// expression is the one the equation refers to.
int parse_leading_zero_form(const std::string &line, const std::string &first_token,
                            zorvan_dae_equation_t &equation, std::string &residual) {
  equation.equation_flags |= zorvan_dae_equation_t::written_with_leading_zero;
  std::size_t after_token = line.find(first_token) + first_token.size();
  std::size_t equal = line.find('=', after_token);
  if (equal == std::string::npos)
    return zorvan_push_error_message("expecting equal sign after keyword 0");
  residual = line.substr(equal + 1);
  std::string range = first_token;
  // rfind with position 0 is a prefix test. The lengths 6 and 4 used below skip "0(i,j)" and
  // "0(i)", so "0(i)<2:5>" leaves "<2:5>" for the range parser.
  if (first_token.rfind("0(i,j)", 0) == 0) {
    equation.matrix = zorvan_get_first_matrix(residual.c_str());
    if (equation.matrix == nullptr)
      return zorvan_push_error_message("matrix equations need at least one matrix in the expression");
    equation.equation_flags |= zorvan_dae_equation_t::matrix_equation;
    return parse_leading_range(first_token.substr(6), equation, true);
  }
  if (first_token.rfind("0(i)", 0) == 0) {
    equation.vector = zorvan_get_first_vector(residual.c_str());
    if (equation.vector == nullptr)
      return zorvan_push_error_message("vectorial equations need at least one vector in the expression");
    equation.equation_flags |= zorvan_dae_equation_t::vector_equation;
    return parse_leading_range(first_token.substr(4), equation, false);
  }
  equation.equation_flags |= zorvan_dae_equation_t::scalar_equation;
  return 0;
}

// Handles the form with an object on the left, and turns it into a residual by moving the right
// side over. The kind of the equation follows from what the left name is found to be.
int parse_dot_equal_form(const std::string &line, const std::string &first_token, zorvan_dae_equation_t &equation,
                         std::string &residual) {
  equation.equation_flags |= zorvan_dae_equation_t::written_with_dot_equal;
  std::size_t after_token = line.find(first_token) + first_token.size();
  std::size_t equal = line.find('=', after_token);
  // An empty token arrives here for a line without tokens, and is refused together with a missing
  // equal sign.
  if (equal == std::string::npos || first_token.empty())
    return zorvan_push_error_message("syntax error, the equal sign should come right after the dot with no spaces between them");
  std::string right = line.substr(equal + 1);
  std::string left = first_token;
  std::size_t range_at = left.find('<');
  std::string range;
  // The range is cut off before the lookups, which need the bare name: "v<1:3>" becomes "v" and
  // "<1:3>". The residual is built from the bare name too.
  if (range_at != std::string::npos) {
    range = left.substr(range_at);
    left.resize(range_at);
  }
  if ((equation.vector = zorvan_get_vector_ptr(left.c_str())) != nullptr) {
    equation.equation_flags |= zorvan_dae_equation_t::vector_equation;
    if (parse_leading_range(range, equation, false) != 0)
      return -1;
  } else if ((equation.matrix = zorvan_get_matrix_ptr(left.c_str())) != nullptr) {
    equation.equation_flags |= zorvan_dae_equation_t::matrix_equation;
    if (parse_leading_range(range, equation, true) != 0)
      return -1;
  } else {
    equation.equation_flags |= zorvan_dae_equation_t::scalar_equation;
  }
  // The parentheses make the minus apply to the whole right side: x_dot with "a-b" gives
  // "(x_dot)-(a-b)", not x_dot-a-b.
  residual = "(" + left + ")-(" + right + ")";
  return 0;
}

// An equation that uses a derivative marks its object as differential.
int mark_derivatives(const std::string &residual, zorvan_dae_equation_t &equation) {
  std::string name;
  if (!zorvan_get_first_dot(residual.c_str(), name)) {
    equation.equation_flags |= zorvan_dae_equation_t::purely_algebraic;
    return 0;
  }
  equation.equation_flags |= zorvan_dae_equation_t::uses_derivative;
  bool found = false;
  // The loop does not stop at a match, since PHASE_SPACE does not refuse repeated names and every
  // entry of that name has to be marked.
  for (zorvan_phase_space_object_t &object : zorvan.dae.phase_space) {
    if (object.name == name) {
      object.differential = 1;
      found = true;
    }
  }
  if (!found)
    return zorvan_push_error_message("requested derivative of object '%s' but it is not in the phase space",
                                     name.c_str());
  return 0;
}

}  // namespace

// Continues the tokenization the caller began on this line. Names before a failing one stay in the
// phase space.
int zorvan_parse_phase_space(void) {
  for (const char *name; (name = zorvan_get_next_token(nullptr)) != nullptr;)
    if (add_phase_space_object(name) != 0)
      return -1;
  return 0;
}

// Only objects already listed are matched, so PHASE_SPACE has to come before this line.
int zorvan_parse_differential(void) {
  for (const char *name; (name = zorvan_get_next_token(nullptr)) != nullptr;)
    for (zorvan_phase_space_object_t &object : zorvan.dae.phase_space)
      if (object.name == name)
        object.differential = 1;
  return 0;
}

int zorvan_parse_dae_equation(const char *line) {
  std::string text = line;
  // The tokenizer works on its own writable copy, while text stays whole for the later search for
  // the equal sign.
  std::string copy = text;
  const char *token = zorvan_get_next_token(copy.data());
  std::string first_token = token != nullptr ? token : "";

  // Each equation is held by pointer, so the reference taken below and the address of its
  // expressions stay valid when the list grows.
  zorvan.dae.equations.push_back(std::make_unique<zorvan_dae_equation_t>());
  zorvan_dae_equation_t &equation = *zorvan.dae.equations.back();
  std::string residual;
  // On an empty string index 0 reads the terminating null character, so an empty token takes the
  // second branch and is rejected there.
  int status = first_token[0] == '0' ? parse_leading_zero_form(text, first_token, equation, residual)
                                     : parse_dot_equal_form(text, first_token, equation, residual);
  if (status != 0 || mark_derivatives(residual, equation) != 0)
    return -1;
  if (zorvan_parse_expression(residual.c_str(), &equation.residual) != 0)
    return -1;
  // Only the first equation defines an instruction; later ones find it set and share it.
  if (zorvan.dae_instruction == nullptr)
    zorvan.dae_instruction = zorvan_define_instruction(&instruction_dae, nullptr);
  return 0;
}

// The five expressions are members of the record, so what they hold is released here and not the
// expr_t objects themselves. Limits that were never given are passed as well.
zorvan_dae_equation_t::~zorvan_dae_equation_t() {
  for (expr_t *e : {&residual, &i_min, &i_max, &j_min, &j_max})
    zorvan_destroy_expression(e);
}

void zorvan_free_dae(void) { zorvan.dae.equations.clear(); }

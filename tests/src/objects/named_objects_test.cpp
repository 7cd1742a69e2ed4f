// Named objects: the name rules in their order, variables, VAR and CONST,
// lookups, re-pointing, and the parser helpers that read objects and
// expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language_fixture.h"
#include "zorvan_internal.h"

namespace {

class NamedObjectsTest : public LanguageTest {};

// One object of each kind takes a name first, so the table below can show that a clash is refused
// whichever kind holds the name.
TEST_F(NamedObjectsTest, NameRulesInTheirOrder) {
  ASSERT_NE(zorvan_define_variable("a"), nullptr);
  ASSERT_NE(zorvan_define_vector("v", 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_matrix("m", 0, nullptr, 0, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_function("f", 1), nullptr);

  EXPECT_EQ(zorvan_check_name(nullptr), -1);
  EXPECT_EQ(take_errors(), "(name is null)");

  // The rows for a, v, m and f depend on the four definitions above. Those for sin, vecsum and
  // integral need no set-up, because the names are built in.
  struct {
    const char *name;
    const char *message;
  } cases[] = {
      {"2x", "invalid object name '2x' (it starts with a digit)"},
      {"2a-b", "invalid object name '2a-b' (it starts with a digit)"},  // digit before character
      {"a-b", "invalid object name 'a-b' (it contains a '-')"},
      {"a*b+c", "invalid object name 'a*b+c' (it contains a '*')"},     // first occurrence
      {"a b", "invalid object name 'a b' (it contains a ' ')"},
      {"a(", "invalid object name 'a(' (it contains a '(')"},
      {"a", "there already exists a variable named 'a'"},
      {"v", "there already exists a vector named 'v'"},
      {"m", "there already exists a matrix named 'm'"},
      {"f", "there already exists a function named 'f'"},
      {"sin", "there already exists a built-in function named 'sin'"},
      {"vecsum", "there already exists a built-in vector function named 'vecsum'"},
      {"integral", "there already exists a built-in functional named 'integral'"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zorvan_check_name(c.name), -1) << c.name;
    // Exactly one message per refusal.
    EXPECT_EQ(zorvan.error.size(), 1u) << c.name;
    // Taking the messages must also empty the list, or the size check of the next row would see
    // two. That is why the size is read before this call.
    EXPECT_EQ(take_errors(), c.message) << c.name;
  }

  // Case matters, and an empty name passes.
  for (const char *free_name : {"A", "Sin", "V", ""}) {
    // "A", "Sin" and "V" differ just by case from names that are taken, and they pass without
    // leaving a message behind.
    EXPECT_EQ(zorvan_check_name(free_name), 0) << free_name;
    EXPECT_TRUE(zorvan.error.empty());
  }
}

// Names that no expression can reach are accepted as before; reading them
// never crashes and never reaches the wrong object silently.
TEST_F(NamedObjectsTest, UnreachableNamesAreAcceptedSafely) {
  // Underscores and dots are not among the refused characters, so these definitions succeed. The
  // variables can still be reached by pointer lookup, whatever the expression parser makes of
  // their names.
  for (const char *name : {"x_0", "y_init", ".z", "w_init_0"})
    EXPECT_NE(zorvan_define_variable(name), nullptr) << name;
  EXPECT_EQ(parse_error("x_0"), "unknown symbol 'x'");    // the suffix is read as the copy of x
  EXPECT_EQ(parse_error("y_init"), "unknown symbol 'y'");
  // With both suffixes present, the complaint is about the suffixes and not about an unknown
  // symbol 'w'.
  EXPECT_EQ(parse_error("w_init_0"), "cannot ask for both _0 and _init");
  *zorvan_get_variable_ptr(".z")->value = 4;
  EXPECT_EQ(eval(".z*2"), 8);

  // x may be defined only at this point: the check above needs 'x' to be unknown. The values 9 and
  // 100 differ so that the result shows which of the two cells was read.
  var_t *x = define("x", 1);
  *x->initial_transient = 9;
  *zorvan_get_variable_ptr("x_0")->value = 100;
  EXPECT_EQ(eval("x_0"), 9);  // x's copy, not the variable x_0
}

TEST_F(NamedObjectsTest, VariablesAreDefinedOnceWithZeroedCells) {
  var_t *x = zorvan_define_variable("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(*x->value, 0);
  EXPECT_EQ(*x->initial_static, 0);
  EXPECT_EQ(*x->initial_transient, 0);
  // The value and its two copies need a cell each, otherwise writing one of them would change
  // another.
  EXPECT_NE(x->value, x->initial_static);
  EXPECT_NE(x->value, x->initial_transient);
  EXPECT_NE(x->initial_static, x->initial_transient);

  // zorvan_check_name refuses a name that a variable already holds, yet defining the variable
  // again is no error. It hands back the existing object, so pointers taken earlier stay good and
  // several places may define the same name.
  EXPECT_EQ(zorvan_define_variable("x"), x);  // silent the second time
  EXPECT_TRUE(zorvan.error.empty());
  EXPECT_EQ(zorvan_get_or_define_variable_ptr("x"), x);
  var_t *y = zorvan_get_or_define_variable_ptr("y");
  ASSERT_NE(y, nullptr);
  EXPECT_NE(y, x);
  EXPECT_EQ(zorvan_get_variable_ptr("X"), nullptr);
  EXPECT_EQ(zorvan_get_variable_ptr(nullptr), nullptr);

  // Tables iterate in definition order.
  for (const char *name : {"c", "b", "a"})
    zorvan_define_variable(name);
  std::vector<std::string> names;
  for (const auto &variable : zorvan.vars)
    names.push_back(variable->name);
  // x and y come first because they were defined above, and the repeated definition of x added no
  // second entry. A table sorted by name would give a, b, c, x, y instead.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "c", "b", "a"}));
}

TEST_F(NamedObjectsTest, VarLines) {
  start_line("VAR a b c");
  EXPECT_EQ(zorvan_parse_var_line(), 0);
  for (const char *name : {"a", "b", "c"})
    EXPECT_NE(zorvan_get_variable_ptr(name), nullptr) << name;

  // A repeated name on one line is accepted for the same reason as a repeated definition: the
  // second x finds the first.
  start_line("VAR x x");
  EXPECT_EQ(zorvan_parse_var_line(), 0);
  EXPECT_TRUE(zorvan.error.empty());

  // Needed by the "VAR v" row: a name held by a variable is simply reused, but one held by a
  // vector is refused.
  ASSERT_NE(zorvan_define_vector("v", 2, nullptr, nullptr), nullptr);
  struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"VAR 2x", "invalid object name '2x' (it starts with a digit)"},
      {"VAR a-b", "invalid object name 'a-b' (it contains a '-')"},
      {"VAR sin", "there already exists a built-in function named 'sin'"},
      {"VAR vecsum", "there already exists a built-in vector function named 'vecsum'"},
      {"VAR integral", "there already exists a built-in functional named 'integral'"},
      {"VAR v", "there already exists a vector named 'v'"},
      {"VAR p sin q", "there already exists a built-in function named 'sin'"},
  };
  for (const auto &c : cases) {
    start_line(c.line);
    EXPECT_EQ(zorvan_parse_var_line(), -1) << c.line;
    EXPECT_EQ(take_errors(), c.message) << c.line;
  }
  // The first bad name stops the line.
  EXPECT_NE(zorvan_get_variable_ptr("p"), nullptr);
  // Nothing is rolled back. A caller that gets -1 may find the names before the bad one, here p,
  // already in the table, while q was not reached.
  EXPECT_EQ(zorvan_get_variable_ptr("q"), nullptr);
}

TEST_F(NamedObjectsTest, ConstLines) {
  define("e", 2.5);
  vector_t *v = zorvan_define_vector("v", 2, nullptr, nullptr);
  matrix_t *m = zorvan_define_matrix("m", 1, nullptr, 1, nullptr, nullptr);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(m, nullptr);

  // One line mixes the cases: k is unknown and gets defined as a variable, while e, v and m exist
  // and are just marked constant.
  start_line("CONST k e v m");
  EXPECT_EQ(zorvan_parse_const_line(), 0);
  var_t *k = zorvan_get_variable_ptr("k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(*k->value, 0);
  EXPECT_EQ(k->is_constant, 1);
  EXPECT_EQ(zorvan_get_variable_ptr("e")->is_constant, 1);
  // Marking an existing variable must not reset it: e keeps 2.5, whereas the new k starts at 0.
  EXPECT_EQ(*zorvan_get_variable_ptr("e")->value, 2.5);
  EXPECT_EQ(v->is_constant, 1);
  EXPECT_EQ(m->is_constant, 1);

  start_line("CONST 3k");
  EXPECT_EQ(zorvan_parse_const_line(), -1);
  EXPECT_EQ(take_errors(), "invalid object name '3k' (it starts with a digit)");
}

TEST_F(NamedObjectsTest, RepointedVariableReadsTheNewCell) {
  var_t *x = define("x", 3);
  // Both start values differ from x's 3, so a copy, or the lack of one, shows in the cell itself.
  double first = -1, second = 42;
  // The last argument decides whether the present value is carried over to the new cell: 1 copies
  // it, 0 leaves the cell as the caller filled it.
  EXPECT_EQ(zorvan_realloc_variable_ptr(x, &first, 1), 0);
  EXPECT_EQ(first, 3);  // copied
  EXPECT_EQ(eval("x+1"), 4);
  EXPECT_EQ(zorvan_realloc_variable_ptr(x, &second, 0), 0);
  EXPECT_EQ(second, 42);  // not copied
  // This is the check that proves the switch. After the first move the old and the new value were
  // both 3, so the 4 above could have come from either cell; 42+1 can come only from the second
  // one.
  EXPECT_EQ(eval("x+1"), 43);
  EXPECT_EQ(x->reallocated, 1);
  // Teardown (the fixture) releases the variable's own cells exactly once
  // and leaves the foreign ones alone; the sanitizer build checks it.
}

TEST_F(NamedObjectsTest, FirstNameHelpers) {
  define("a", 0);
  ASSERT_NE(zorvan_define_vector("v", 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_vector("w", 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_matrix("m", 1, nullptr, 1, nullptr, nullptr), nullptr);
  // The first vector is the first in the text, not in the table: v was defined before w, but w(1)
  // stands further left. The variable a is skipped because it is of another kind.
  EXPECT_EQ(zorvan_get_first_vector("a+w(1)*v(2)+m(1,1)"), zorvan_get_vector_ptr("w"));
  EXPECT_EQ(zorvan_get_first_matrix("a+w(1)*m(1,1)"), zorvan_get_matrix_ptr("m"));
  EXPECT_EQ(zorvan_get_first_vector("a+1"), nullptr);
  std::string name;
  // The name comes back without its suffix, and y_dot further right is ignored.
  EXPECT_TRUE(zorvan_get_first_dot("a+x_dot*y_dot", name));
  EXPECT_EQ(name, "x");
  EXPECT_FALSE(zorvan_get_first_dot("a+x", name));
}

TEST_F(NamedObjectsTest, ParserHelpersReadObjects) {
  define("x", 1);
  ASSERT_NE(zorvan_define_vector("v", 2, nullptr, nullptr), nullptr);
  ASSERT_NE(zorvan_define_function("f", 1), nullptr);

  var_t *variable = nullptr;
  vector_t *vector = nullptr;
  function_t *function = nullptr;
  // The helpers share one line and take its tokens from left to right, so the calls must follow
  // the order x, v, f.
  start_line("KEY x v f");
  EXPECT_EQ(zorvan_parser_variable(&variable), 0);
  EXPECT_EQ(zorvan_parser_vector(&vector), 0);
  EXPECT_EQ(zorvan_parser_function(&function), 0);
  EXPECT_EQ(variable, zorvan_get_variable_ptr("x"));
  EXPECT_EQ(vector, zorvan_get_vector_ptr("v"));
  EXPECT_EQ(function, zorvan_get_function_ptr("f"));

  // A failed lookup still consumes its token: after y is refused, the next helper goes on with w
  // and not with y again.
  start_line("KEY y w g");
  EXPECT_EQ(zorvan_parser_variable(&variable), -1);
  EXPECT_EQ(take_error(), "undefined variable identifier 'y'");
  EXPECT_EQ(zorvan_parser_vector(&vector), -1);
  EXPECT_EQ(take_error(), "undefined vector identifier 'w'");
  EXPECT_EQ(zorvan_parser_function(&function), -1);
  EXPECT_EQ(take_error(),
            "undefined function identifier 'g' (remember that only the function name is needed, not the arguments)");

  // An exhausted line has a message of its own, which keeps a missing name apart from an undefined
  // one.
  start_line("KEY");
  EXPECT_EQ(zorvan_parser_variable(&variable), -1);
  EXPECT_EQ(take_error(), "expected variable name");
  EXPECT_EQ(zorvan_parser_vector(&vector), -1);
  EXPECT_EQ(take_error(), "expected vector name");
  EXPECT_EQ(zorvan_parser_function(&function), -1);
  EXPECT_EQ(take_error(), "expected function name");
}

TEST_F(NamedObjectsTest, ParserHelpersReadExpressions) {
  define("x", 2);
  // With x = 2 the tokens give 3, 6, 4, 5 and 0.5. They are read in that order by the single,
  // in-string, multiple and again in-string helpers.
  start_line("KEY x+1 \"x * 3\" 4 5 1/x");
  expr_t first;
  EXPECT_EQ(zorvan_parser_expression(&first), 0);
  EXPECT_EQ(zorvan_evaluate_expression(&first), 3);
  zorvan_destroy_expression(&first);
  double value = 0;
  EXPECT_EQ(zorvan_parser_expression_in_string(&value), 0);  // quoted token with blanks
  EXPECT_EQ(value, 6);
  // The helper allocates the array and the caller owns it: each expression is destroyed first,
  // then the array goes with delete[].
  expr_t *pair = nullptr;
  EXPECT_EQ(zorvan_parser_expressions(&pair, 2), 0);
  EXPECT_EQ(zorvan_evaluate_expression(&pair[0]) + zorvan_evaluate_expression(&pair[1]), 9);
  for (int k = 0; k < 2; k++)
    zorvan_destroy_expression(&pair[k]);
  delete[] pair;
  // Reading 1/x here shows that the pair took exactly two tokens, 4 and 5.
  EXPECT_EQ(zorvan_parser_expression_in_string(&value), 0);
  EXPECT_EQ(value, 0.5);
  expr_t none;
  EXPECT_EQ(zorvan_parser_expression(&none), -1);
  EXPECT_EQ(take_error(), "expected expression");
  EXPECT_EQ(zorvan_parser_expression_in_string(&value), -1);
  EXPECT_EQ(take_error(), "expected expression");

  start_line("KEY 1+");
  EXPECT_EQ(zorvan_parser_expression_in_string(&value), -1);
  EXPECT_EQ(take_error(), "missing argument for operator '+'");

  // Keyword-expression pairs, case-insensitive.
  expr_t min, max;
  const char *keywords[] = {"MIN", "MAX"};
  // Runs parallel to the keywords: a match at index k fills the target at index k, so "max" fills
  // the second one.
  expr_t *const targets[] = {&min, &max};
  start_line("KEY max 2*x min");
  const char *token = zorvan_get_next_token(nullptr);
  // The caller passes the keyword token, and the helper reads the expression after it from the
  // line. It returns 0 for a match, -1 for a match whose expression is missing, and 1 for no
  // match, which lets a caller try its other keywords.
  EXPECT_EQ(zorvan_parser_match_keyword_expression(token, keywords, targets, 2), 0);
  EXPECT_EQ(zorvan_evaluate_expression(&max), 4);
  // min has had no expression yet, so a count of zero factors marks a limit that was not given.
  EXPECT_EQ(min.n_factors, 0);
  token = zorvan_get_next_token(nullptr);
  EXPECT_EQ(zorvan_parser_match_keyword_expression(token, keywords, targets, 2), -1);
  EXPECT_EQ(take_error(), "expected expression");
  EXPECT_EQ(zorvan_parser_match_keyword_expression("STEP", keywords, targets, 2), 1);
  zorvan_destroy_expression(&min);
  zorvan_destroy_expression(&max);
}

TEST_F(NamedObjectsTest, Ranges) {
  define("n", 4);
  // The three delimiters choose which part of the text is read. In "m<1:2;3:n+1>" a closing ';'
  // selects 1 and 2, while an opening ';' selects 3 and n+1 = 5.
  struct {
    const char *text;
    char open, separator, close;
    double from, to;
  } good[] = {
      {"v<2:n>", '<', ':', '>', 2, 4},
      {"m<1:2;3:n+1>", '<', ':', ';', 1, 2},
      {"m<1:2;3:n+1>", ';', ':', '>', 3, 5},
      {"(n-1,n)", '(', ',', ')', 3, 4},
      {"[:n]", '[', ':', ']', 0, 4},  // an empty side evaluates to 0
  };
  for (const auto &c : good) {
    // The parser takes a writable buffer, so each row works on its own copy of the literal.
    std::string text = c.text;
    expr_t from, to;
    EXPECT_EQ(zorvan_parse_range(text.data(), c.open, c.separator, c.close, &from, &to), 0) << c.text;
    EXPECT_EQ(zorvan_evaluate_expression(&from), c.from) << c.text;
    EXPECT_EQ(zorvan_evaluate_expression(&to), c.to) << c.text;
    EXPECT_EQ(text, c.text);  // restored
    zorvan_destroy_expression(&from);
    zorvan_destroy_expression(&to);
  }

  // The last two rows fail on different sides of the separator, and the prefix of the message
  // tells which side it was.
  struct {
    const char *text;
    const char *messages;
  } bad[] = {
      {"2:3>", "range '2:3>' does not start with '<'"},
      {"<2:3", "unmatched '>' for range in '<2:3'"},
      {"<2;3>", "delimiter ':' not found when giving range"},
      {"<2+:3>", "in min range expression missing argument for operator '+'"},
      {"<2:3*>", "in max range expression missing argument for operator '*'"},
  };
  for (const auto &c : bad) {
    std::string text = c.text;
    expr_t from, to;
    EXPECT_EQ(zorvan_parse_range(text.data(), '<', ':', '>', &from, &to), -1) << c.text;
    EXPECT_EQ(take_errors(), c.messages) << c.text;
    // The text must come back unchanged on failure too, since the caller may go on to quote or
    // parse it.
    EXPECT_EQ(text, c.text);
    // Both ends are destroyed although a row may have failed before either was parsed, so
    // destroying an expression that was not filled has to work.
    zorvan_destroy_expression(&from);
    zorvan_destroy_expression(&to);
  }
}

}  // namespace

// Fixture for tests of files and printing: empty object tables, the special
// files bound to the standard streams, the special variables that the
// output instructions read, an empty instruction list and a scratch
// directory that is removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "language_fixture.h"

class OutputTest : public LanguageTest {
 protected:
  void SetUp() override {
    LanguageTest::SetUp();
    reset_output();
    saved_dirname_ = zorvan.main_input_dirname;
    zorvan.main_input_dirname.clear();
    ASSERT_EQ(zorvan_define_special_files(), 0);
    zorvan_special_vars_t &special = zorvan.special_vars;
    special.in_static = define("in_static", 1);
    special.step_static = define("step_static", 1);
    special.step_transient = define("step_transient", 0);
    special.step_outer = define("step_outer", 0);
    special.t = define("t", 0);
    special.i = define("i", 0);
    define("pi", 3.141592653589793);
    dir_ = std::filesystem::temp_directory_path() /
           ("vexa-output-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    reset_output();
    zorvan.main_input_dirname = saved_dirname_;
    std::filesystem::remove_all(dir_);
    LanguageTest::TearDown();
  }

  static void reset_output() {
    zorvan_free_prints();
    zorvan_free_print_vectors();
    zorvan.instruction_nodes.clear();
    zorvan.instructions = nullptr;
    zorvan.last_defined_instruction = nullptr;
    zorvan.active_conditional_block = nullptr;
    zorvan_free_files();
    zorvan.implicit_none = 0;
    zorvan.parametric_mode = 0;
    zorvan.rank = 0;
    zorvan.debug_mode = ZORVAN_DEBUG_NONE;
  }

  // Parses one keyword line with its parser as the dispatcher would call
  // it; returns its result.
  int parse(const std::string &line) {
    std::string keyword = start_line(line.c_str());
    if (keyword == "PRINT")
      return zorvan_parse_print();
    if (keyword == "PRINT_VECTOR")
      return zorvan_parse_print_vector();
    if (keyword == "CLOSE")
      return zorvan_parse_close();
    if (keyword == "VECTOR")
      return zorvan_parse_vector_line();
    if (keyword == "MATRIX")
      return zorvan_parse_matrix_line();
    return zorvan_parse_file_keyword(keyword.c_str());
  }

  // Runs every instruction of the list once, in order; the first failure
  // is returned.
  static int run_instructions() {
    for (instruction_t *node = zorvan.instructions; node != nullptr; node = node->next)
      if (node->routine(node->argument) != 0)
        return -1;
    return 0;
  }

  static int instruction_count() {
    int n = 0;
    for (instruction_t *node = zorvan.instructions; node != nullptr; node = node->next)
      n++;
    return n;
  }

  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  static std::string read_file(const std::string &file_path) {
    std::ifstream in(file_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void set(var_t *special, double value) { *special->value = value; }

  std::filesystem::path dir_;

 private:
  std::string saved_dirname_;
};

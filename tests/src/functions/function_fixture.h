// Fixture for tests of user functions and their interpolation: output set
// up as for printing, GSL's handler off so that its complaints come back as
// return codes (the program's own fatal handler is tested end to end), and
// PRINT_FUNCTION records released after each test.
#pragma once

#include <gsl/gsl_errno.h>

#include "output_fixture.h"

class FunctionFixture : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    previous_handler_ = gsl_set_error_handler_off();
  }
  void TearDown() override {
    gsl_set_error_handler(previous_handler_);
    zorvan_free_print_functions();
    OutputTest::TearDown();
  }

 private:
  gsl_error_handler_t *previous_handler_ = nullptr;
};

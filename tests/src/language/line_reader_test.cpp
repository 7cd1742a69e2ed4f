// The logical-line reader, the tokenizer and the data-file reader.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A FILE over a string, closed on destruction.
class text_file {
 public:
  explicit text_file(const std::string &text) : text_(text) {
    // The stream reads straight from the bytes of text_, so text_ must stay unchanged and alive
    // until the destructor has closed the file; members are destroyed after the destructor body,
    // which gives that order.
    file_ = fmemopen(text_.data(), text_.size(), "r");
  }
  ~text_file() { std::fclose(file_); }
  FILE *get() const { return file_; }

 private:
  std::string text_;
  FILE *file_;
};

// One call of zorvan_read_line. A positive count is the number of physical lines joined into the
// line, 0 is the end of the input, and a negative count is a refused line.
struct read_result {
  int count;
  std::string line;
};

// Reads every logical line of a text.
std::vector<read_result> read_all(const std::string &text) {
  text_file file(text);
  std::vector<read_result> lines;
  for (;;) {
    int count = zorvan_read_line(file.get());
    // Stored before the count is tested, so the terminating entry is part of the result; that is
    // why the expected lists below end in {0, ""}. The text is copied because the next call reuses
    // zorvan.line.
    lines.push_back({count, zorvan.line});
    if (count <= 0)
      break;
  }
  return lines;
}

// Gives the reader a command line to replace $n from. The state lives in the global zorvan, so it
// is set before each test and reset after it.
class LineReader : public ::testing::Test {
 protected:
  // Command line "vexa input.vex first second".
  std::vector<std::string> words{"vexa", "input.vex", "first", "second"};
  // Points into the strings of words, so words must not be changed once SetUp has run.
  std::vector<char *> argv;
  void SetUp() override {
    for (std::string &w : words)
      argv.push_back(w.data());
    // The terminating null is not counted in argc, which is taken from words and stays 4.
    argv.push_back(nullptr);
    zorvan.argv = argv.data();
    zorvan.argc = static_cast<int>(words.size());
    // $n is looked up n places after optind: $0 is "input.vex", $1 is "first", $2 is "second", and
    // $3 would be index 4, which equals argc and is therefore missing.
    zorvan.optind = 1;
    zorvan.error.clear();
  }
  void TearDown() override {
    // The pointers refer to members of the fixture and would dangle once it is destroyed.
    zorvan.argv = nullptr;
    zorvan.argc = 0;
    zorvan.optind = 0;
    zorvan.error.clear();
  }
};

struct line_case {
  const char *name;
  std::string text;
  std::vector<read_result> expected;
};

TEST_F(LineReader, LogicalLines) {
  // Braces vanish but the blanks around them stay: "KEY { one" gives two blanks after KEY, and the
  // newline inside is kept, so two physical lines count as 2. An escaped quote becomes the byte
  // 0xff, which the tokenizer later turns back into a quote.
  const std::vector<line_case> cases = {
      {"comment after assignment keeps the trailing blank", "a = 1 # one\n", {{1, "a = 1 "}, {0, ""}}},
      {"semicolon starts a comment", "a = 1; b = 2\n", {{1, "a = 1"}, {0, ""}}},
      {"leading white space dropped", "  \t x = 2\n", {{1, "x = 2"}, {0, ""}}},
      {"empty line is one physical line", "\n\nx\n", {{1, ""}, {1, ""}, {1, "x"}, {0, ""}}},
      {"braces join lines with a newline", "KEY { one\ntwo }\n", {{2, "KEY  one\ntwo "}, {0, ""}}},
      {"comment inside braces eats its newline", "KEY {a# c\nb}\n", {{2, "KEY ab"}, {0, ""}}},
      {"backslash continues a line", "a = 1 + \\\n 2\n", {{2, "a = 1 +  2"}, {0, ""}}},
      {"escapes", "P \\t\\n\\\\\\a\\b\\r\\v\\#\\;\\{\\}\\$\\q\n",
       {{1, std::string("P \t\n\\\a\b\r\v#;{}$q")}, {0, ""}}},
      {"escaped quote becomes the marker", "P \\\"x\\\"\n", {{1, std::string("P \xff") + "x\xff"}, {0, ""}}},
      {"carriage returns dropped", "a = 1\r\nb = 2\r\n", {{1, "a = 1"}, {1, "b = 2"}, {0, ""}}},
      {"last line without newline", "x", {{1, "x"}, {0, ""}}},
      {"quotes do not protect comments", "P \"a # b\"\n", {{1, "P \"a "}, {0, ""}}},
      {"arguments replaced", "f = $1 + $2 ; $0\n", {{1, "f = first + second "}, {0, ""}}},
      {"argument number read like %d", "x = $ +1\n", {{1, "x = first"}, {0, ""}}},
      {"missing argument in a comment is no error", "x = 1 # $9\n", {{1, "x = 1 "}, {0, ""}}},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<read_result> lines = read_all(c.text);
    // Must stop the test on a mismatch, since the loop below indexes c.expected by the positions
    // of lines.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t k = 0; k < lines.size(); k++) {
      EXPECT_EQ(lines[k].count, c.expected[k].count) << "line " << k;
      EXPECT_EQ(lines[k].line, c.expected[k].line) << "line " << k;
    }
  }
}

TEST_F(LineReader, DollarZeroIsTheInputFile) {
  std::vector<read_result> lines = read_all("PRINT $0\n");
  EXPECT_EQ(lines[0].line, "PRINT input.vex");
}

// A missing argument leaves zorvan.error empty, so only read_line_status tells it from the
// refusals that carry a message.
TEST_F(LineReader, MissingArgumentGivesNegativeCountAndNonEmptyLine) {
  text_file file("a = 1\nb = {\n$3 }\nc = 2\n");
  EXPECT_EQ(zorvan_read_line(file.get()), 1);
  EXPECT_EQ(zorvan_read_line(file.get()), -1);
  EXPECT_EQ(zorvan.read_line_status, ZORVAN_READ_MISSING_ARGUMENT);
  EXPECT_FALSE(zorvan.line.empty());
  EXPECT_EQ(zorvan.error.size(), 0u);

  text_file first("$5\n");
  EXPECT_EQ(zorvan_read_line(first.get()), -1);
  EXPECT_EQ(zorvan.line, " ");
}

TEST_F(LineReader, InvalidArgumentReferencesAreErrors) {
  // "$-1" is read as a number and refused for its range, whereas a number too large for an int is
  // reported like no number at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x = $a\n", "failed to match $n"},
      {"x = $\n", "failed to match $n"},
      {"x = $-1\n", "invalid replacement argument $-1 (arguments are numbered from 1)"},
      {"x = $99999999999\n", "failed to match $n"},
  };
  for (const auto &[text, message] : cases) {
    SCOPED_TRACE(text);
    zorvan.error.clear();
    text_file file(text);
    EXPECT_LT(zorvan_read_line(file.get()), 0);
    EXPECT_EQ(zorvan.read_line_status, ZORVAN_READ_BAD_ARGUMENT);
    ASSERT_EQ(zorvan.error.size(), 1u);
    EXPECT_EQ(zorvan.error[0], message);
  }
}

TEST_F(LineReader, UnclosedBraceIsAnError) {
  text_file file("KEY {\na\nb\n");
  // Three physical lines were consumed before the input ended; the sign marks the failure and the
  // size still gives the count.
  EXPECT_EQ(zorvan_read_line(file.get()), -3);
  EXPECT_EQ(zorvan.read_line_status, ZORVAN_READ_UNCLOSED_BRACE);
  ASSERT_EQ(zorvan.error.size(), 1u);
  EXPECT_EQ(zorvan.error[0], "'{' not closed before the end of the input");
}

TEST_F(LineReader, LinesLongerThanAPageAreReadWhole) {
  std::string long_line = "x = " + std::string(200000, '1');
  std::vector<read_result> lines = read_all(long_line + "\n");
  EXPECT_EQ(lines[0].count, 1);
  EXPECT_EQ(lines[0].line, long_line);
}

TEST(Tokenizer, SplitsAtBlanksAndKeepsQuotedTokensWhole) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // "c" is one.
  std::string text = std::string("PRINT \"a b \xff" "c\xff\" name\tlast");
  std::vector<std::string> tokens;
  // The first call passes the buffer and later calls pass nullptr to go on in it, so the tokenizer
  // keeps its position between calls and the buffer must outlive the loop.
  for (char *t = zorvan_get_next_token(text.data()); t != nullptr; t = zorvan_get_next_token(nullptr))
    tokens.emplace_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"PRINT", "a b \"c\"", "name", "last"}));
}

TEST(Tokenizer, QuotedTokenEdgeCases) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // Two quotes in a row do not make an empty token.
      {"K \"\"abc\" d", {"K", "abc", "d"}},
      // An unclosed quote runs to the end of the line.
      {"K \"a b", {"K", "a b"}},
      // The first token is never quoted.
      {"\"K\" x", {"\"K\"", "x"}},
      {"K \"\"", {"K"}},
      {"  K   x  ", {"K", "x"}},
      {"", {}},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    std::string copy = text;
    std::vector<std::string> tokens;
    for (char *t = zorvan_get_next_token(copy.data()); t != nullptr; t = zorvan_get_next_token(nullptr))
      tokens.emplace_back(t);
    EXPECT_EQ(tokens, expected);
  }
}

TEST(Tokenizer, NthToken) {
  std::string token;
  // Tokens are numbered from 1, and 0 gives the first one too. A number past the last token
  // returns false.
  EXPECT_TRUE(zorvan_get_nth_token(" a\tb\nc ", 0, token));
  EXPECT_EQ(token, "a");
  EXPECT_TRUE(zorvan_get_nth_token(" a\tb\nc ", 1, token));
  EXPECT_EQ(token, "a");
  EXPECT_TRUE(zorvan_get_nth_token(" a\tb\nc ", 3, token));
  EXPECT_EQ(token, "c");
  EXPECT_FALSE(zorvan_get_nth_token(" a\tb\nc ", 4, token));
}

TEST(StripComments, CutsAtFirstUnescapedHash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  1 2 # c", "1 2 "}, {"a \\# b # c", "a # b "}, {"# all", ""}, {"\t\n x", "x"}, {"plain", "plain"},
  };
  for (const auto &[text, expected] : cases) {
    std::string copy = text;
    // Works in place, hence the copy: leading white space goes, the blank before the hash stays,
    // and "\#" shrinks to a plain hash.
    zorvan_strip_comments(copy.data());
    EXPECT_STREQ(copy.c_str(), expected.c_str()) << text;
  }
}

TEST(DataLineReader, ReadsPhysicalLinesAndJoinsBraces) {
  // Unlike the logical-line reader, this one keeps braces and newlines, and puts a blank before a
  // joined line. A comment takes its newline with it.
  text_file file("1 2 # c\n{ 3\n4 }\n5\n{ 6\n");
  std::vector<char> buffer(ZORVAN_DATA_LINE_SIZE);
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), 1);
  EXPECT_STREQ(buffer.data(), "1 2 ");
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), 2);
  EXPECT_STREQ(buffer.data(), "{ 3\n 4 }\n");
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), 1);
  EXPECT_STREQ(buffer.data(), "5\n");
  // The brace opened before 6 is never closed, so the line is refused; the call after it reports
  // the plain end of the input.
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), -1);
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), 0);
}

TEST(DataLineReader, RefusesLinesThatDoNotFit) {
  zorvan.error.clear();
  text_file file(std::string(ZORVAN_DATA_LINE_SIZE + 10, '1') + "\n");
  // The reader is not told the buffer's size, so the caller must provide ZORVAN_DATA_LINE_SIZE
  // bytes.
  std::vector<char> buffer(ZORVAN_DATA_LINE_SIZE);
  EXPECT_EQ(zorvan_read_data_line(file.get(), buffer.data()), -1);
  EXPECT_EQ(zorvan.error.size(), 1u);
  zorvan.error.clear();
}

}  // namespace

// Init's rows and failure paths, with dlopen/dlsym/dlclose/puts intercepted
// in this binary (loader_intercept.c). No GL context is needed: Init only
// looks names up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <MNSupport/FarvoAPI.h>
#include "loader_intercept.h"

namespace {

// Init's rows in the order it must run them: variable, name looked up.
struct Row {
  const char *variable;
  const char *lookup;
};
// Variables with ARB in their names look up core names, which can differ by more than the suffix:
// ptr_glAttachObjectARB takes glAttachShader. Expected walks this table from top to bottom and one
// test refers to glUniform2f by its index, 19, so moving or inserting rows affects both.
const Row kRows[] = {
    {"ptr_glGetStringi", "glGetStringi"},
    {"ptr_glActiveTexture", "glActiveTexture"},
    {"ptr_glBindBufferARB", "glBindBuffer"},
    {"ptr_glBufferSubDataARB", "glBufferSubData"},
    {"ptr_glBufferDataARB", "glBufferData"},
    {"ptr_glMapBufferARB", "glMapBuffer"},
    {"ptr_glUnmapBufferARB", "glUnmapBuffer"},
    {"ptr_glGenBuffersARB", "glGenBuffers"},
    {"ptr_glCompressedTexImage2DARB", "glCompressedTexImage2D"},
    {"ptr_glGetProgramiv", "glGetProgramiv"},
    {"ptr_glAttachObjectARB", "glAttachShader"},
    {"ptr_glCompileShaderARB", "glCompileShader"},
    {"ptr_glCreateProgram", "glCreateProgram"},
    {"ptr_glCreateShaderObjectARB", "glCreateShader"},
    {"ptr_glBindAttribLocationARB", "glBindAttribLocation"},
    {"ptr_glGetUniformLocationARB", "glGetUniformLocation"},
    {"ptr_glLinkProgramARB", "glLinkProgram"},
    {"ptr_glShaderSourceARB", "glShaderSource"},
    {"ptr_glUniform1fARB", "glUniform1f"},
    {"ptr_glUniform2fARB", "glUniform2f"},
    {"ptr_glUniform3fARB", "glUniform3f"},
    {"ptr_glUniform4fARB", "glUniform4f"},
    {"ptr_glUniform1iARB", "glUniform1i"},
    {"ptr_glUniformMatrix4fvARB", "glUniformMatrix4fv"},
    {"ptr_glUseProgramObjectARB", "glUseProgram"},
    {"ptr_glGetShaderiv", "glGetShaderiv"},
    {"ptr_glGetShaderInfoLog", "glGetShaderInfoLog"},
    {"ptr_glGetShaderPrecisionFormat", "glGetShaderPrecisionFormat"},
    {"ptr_glEnableVertexAttribArrayARB", "glEnableVertexAttribArray"},
    {"ptr_glDisableVertexAttribArrayARB", "glDisableVertexAttribArray"},
    {"ptr_glVertexAttribPointerARB", "glVertexAttribPointer"},
    {"ptr_glGenFramebuffers", "glGenFramebuffers"},
    {"ptr_glBindFramebuffer", "glBindFramebuffer"},
    {"ptr_glFramebufferTexture2D", "glFramebufferTexture2D"},
    {"ptr_glCheckFramebufferStatus", "glCheckFramebufferStatus"},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == 35, "35 rows");

// One intercepted loader call as the hook saw it. Equality covers the handle and mode too, so
// comparing two lists checks order, arguments and results of opening at once.
struct Call {
  intercept_kind kind;
  std::string text;
  void *handle;
  int mode;
  bool operator==(const Call &o) const {
    return kind == o.kind && text == o.text && handle == o.handle && mode == o.mode;
  }
};

// Lets gtest print readable calls when lists differ. The names are indexed by intercept_kind, so
// they must follow the order of that enum.
std::ostream &operator<<(std::ostream &out, const Call &c) {
  static const char *const kNames[] = {"dlopen", "dlsym", "dlclose", "puts"};
  return out << kNames[c.kind] << "(" << c.text << ", " << c.handle << ", " << c.mode << ")";
}

// Loads the library afresh for a test's use, runs Init with interception armed, and compares the
// recorded calls with a list built from kRows. Lookups made by the fixture itself go through the
// intercept_real functions, so they don't show up among the recorded calls.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error = mnsupport::LoadFarvo(api_, FARVO_LIBRARY_PATH);
    ASSERT_EQ(error, "");
    // RTLD_NOLOAD gives a handle only if the library is already loaded, which proves that loading
    // libfarvo brought it in. The loader returns the same handle for later opens of that library,
    // so Expected can compare handles with gl_.
    gl_ = intercept_real_dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(gl_, nullptr) << "libfarvo should have loaded libGL.so.1";
  }
  // The configuration is global and its context points at this fixture, so it must be cleared
  // before the fixture is destroyed.
  void TearDown() override { intercept = intercept_config(); }

  // The exported variable of a row, found by name as a caller finds it.
  void **Variable(const char *name) {
    // Looking up a variable gives its address, hence the pointer to a pointer. The tests
    // dereference the result directly, so the name must be one the library exports.
    return static_cast<void **>(intercept_real_dlsym(api_.library, name));
  }
  void *Real(const char *name) { return intercept_real_dlsym(gl_, name); }

  // Runs Init with the loader intercepted; returns every call it made.
  std::vector<Call> RunInit(bool fail_open = false, const char *missing = nullptr) {
    calls_.clear();
    intercept.fail_open = fail_open;
    intercept.missing_name = missing;
    intercept.context = this;
    // A C function pointer can't capture, so the lambda gets the fixture through the context
    // argument.
    intercept.hook = [](intercept_kind kind, const char *text, void *handle, int mode, void *self) {
      auto *test = static_cast<InitTest *>(self);
      // dlclose reports a null text, which std::string can't be built from; it is recorded as an
      // empty string.
      test->calls_.push_back({kind, text ? text : "", handle, mode});
      // Runs while Init is still in progress, so a test can look at the variables between two
      // loader calls.
      if (test->on_call_) test->on_call_(test->calls_.back());
    };
    // Armed only around Init, after the hook and its context are in place, so loader calls before
    // and after it pass through unrecorded.
    intercept.armed = 1;
    api_.Init();
    intercept.armed = 0;
    return calls_;
  }

  // What Init should call: for each row open, and then look up and close
  // when the library opened; a line when the result is null.
  std::vector<Call> Expected(bool fail_open, const char *missing) {
    // With all names found this gives 3 calls for each of the 35 rows, 105 in all; one missing
    // name adds a line, making 106; a library that can't open gives 70, an open and a line per
    // row.
    std::vector<Call> calls;
    void *handle = fail_open ? nullptr : gl_;
    for (const Row &row : kRows) {
      calls.push_back({INTERCEPT_OPEN, "libGL.so.1", handle, RTLD_LAZY});
      bool found = !fail_open;
      if (!fail_open) {
        calls.push_back({INTERCEPT_SYM, row.lookup, handle, 0});
        // The close comes before any line about a missing name, and it is expected even when the
        // lookup failed.
        calls.push_back({INTERCEPT_CLOSE, "", handle, 0});
        found = missing == nullptr || std::string(missing) != row.lookup;
      }
      if (!found)
        calls.push_back(
            {INTERCEPT_PUTS, std::string("could not find: ") + row.variable, nullptr, 0});
    }
    return calls;
  }

  // Gives every variable a distinct non-null value that no lookup returns.
  void FillWithSentinels() {
    for (int i = 0; i < kRowCount; ++i) *Variable(kRows[i].variable) = Sentinel(i);
  }
  // Spaced 16 apart so each row has its own value: row 19 gets 0x5e0130. They are only compared,
  // not called or dereferenced.
  static void *Sentinel(int i) { return reinterpret_cast<void *>(uintptr_t{0x5e0000} + 16 * i); }

  mnsupport::FarvoAPI api_;
  void *gl_ = nullptr;
  std::vector<Call> calls_;
  // Empty unless a test sets it, in which case RunInit's hook calls it after recording each call.
  std::function<void(const Call &)> on_call_;
};

TEST_F(InitTest, AllVariablesAreNullFromLoad) {
  for (const Row &row : kRows) EXPECT_EQ(*Variable(row.variable), nullptr) << row.variable;
  // This variable has no row in kRows, so the loop above doesn't cover it.
  EXPECT_EQ(*Variable("ptr_wglSwapIntervalEXT"), nullptr);
}

TEST_F(InitTest, ResolvesEveryRowInOrderAndPrintsNothing) {
  EXPECT_EQ(RunInit(), Expected(false, nullptr));
  for (const Row &row : kRows) {
    // Checked apart from the comparison below, which would also pass if both sides were null.
    EXPECT_NE(*Variable(row.variable), nullptr) << row.variable;
    EXPECT_EQ(*Variable(row.variable), Real(row.lookup)) << row.variable;
  }
  EXPECT_EQ(*Variable("ptr_wglSwapIntervalEXT"), nullptr);
}

TEST_F(InitTest, ArbVariablesHoldTheCoreFunctionsEvenWhereArbNamesExist) {
  RunInit();
  const struct {
    const char *variable, *core, *arb;
  } cases[] = {
      {"ptr_glAttachObjectARB", "glAttachShader", "glAttachObjectARB"},
      {"ptr_glCreateShaderObjectARB", "glCreateShader", "glCreateShaderObjectARB"},
      {"ptr_glUseProgramObjectARB", "glUseProgram", "glUseProgramObjectARB"},
      {"ptr_glBindBufferARB", "glBindBuffer", "glBindBufferARB"},
      {"ptr_glUniform4fARB", "glUniform4f", "glUniform4fARB"},
  };
  for (const auto &c : cases) {
    ASSERT_NE(Real(c.arb), nullptr) << "libGL.so.1 should offer " << c.arb;
    // If both names led to one address, the last check couldn't tell which of them Init had looked
    // up.
    ASSERT_NE(Real(c.arb), Real(c.core));
    EXPECT_EQ(*Variable(c.variable), Real(c.core)) << c.variable;
  }
}

TEST_F(InitTest, LibraryThatCannotOpenGives35LinesInRowOrderAnd35Nulls) {
  // Starting from non-null values shows that Init stores null on failure instead of leaving the
  // variable alone.
  FillWithSentinels();
  std::vector<Call> calls = RunInit(true);
  EXPECT_EQ(calls, Expected(true, nullptr));
  // Row 4's line before row 5's.
  ASSERT_EQ(calls.size(), 70u);
  // Each row makes two calls here, the open and then the line, so counting from one, row r has its
  // line at index 2r - 1: 7 for row 4 and 9 for row 5.
  EXPECT_EQ(calls[7].text, "could not find: ptr_glBufferSubDataARB");
  EXPECT_EQ(calls[9].text, "could not find: ptr_glBufferDataARB");
  for (const Row &row : kRows) EXPECT_EQ(*Variable(row.variable), nullptr) << row.variable;
}

TEST_F(InitTest, LibraryLackingOneNamePrintsExactlyThatLine) {
  std::vector<Call> calls = RunInit(false, "glGetShaderPrecisionFormat");
  EXPECT_EQ(calls, Expected(false, "glGetShaderPrecisionFormat"));
  std::vector<std::string> lines;
  for (const Call &c : calls)
    if (c.kind == INTERCEPT_PUTS) lines.push_back(c.text);
  EXPECT_EQ(lines, std::vector<std::string>{"could not find: ptr_glGetShaderPrecisionFormat"});
  for (int i = 0; i < kRowCount; ++i) {
    bool missing = std::string(kRows[i].lookup) == "glGetShaderPrecisionFormat";
    // Works in both directions: the missing row must be null, and the other rows must not be.
    EXPECT_EQ(*Variable(kRows[i].variable) == nullptr, missing) << kRows[i].variable;
  }
}

// Each row gives its handle back before it stores, and has stored before the
// next row opens the library again.
TEST_F(InitTest, EachRowClosesBeforeItStoresAndStoresBeforeTheNextRow) {
  for (bool missing_one : {false, true}) {
    SCOPED_TRACE(missing_one ? "one name missing" : "all names found");
    FillWithSentinels();
    // Index of the row being processed; -1 until the first open, which has no earlier row to
    // check.
    int row = -1;
    on_call_ = [&](const Call &call) {
      if (call.kind == INTERCEPT_OPEN) {
        if (row >= 0) {
          void *stored = *Variable(kRows[row].variable);
          // A row whose name is missing passes too, since the null it stores also differs from the
          // sentinel.
          EXPECT_NE(stored, Sentinel(row))
              << kRows[row].variable << " not stored before the next row";
        }
        ++row;
      } else if (call.kind == INTERCEPT_CLOSE) {
        // At the close the variable must still hold the sentinel, so a store made any earlier
        // shows up here.
        EXPECT_EQ(*Variable(kRows[row].variable), Sentinel(row))
            << kRows[row].variable << " stored before its handle was closed";
      }
    };
    RunInit(false, missing_one ? "glUniform2f" : nullptr);
    // No open follows the last row, so its store is checked only by the loop below.
    EXPECT_EQ(row, kRowCount - 1);
    for (int i = 0; i < kRowCount; ++i)
      EXPECT_EQ(*Variable(kRows[i].variable),
                missing_one && i == 19 ? nullptr : Real(kRows[i].lookup))
          << kRows[i].variable;
  }
}

// The second run starts with variables already filled by the first, so an Init that skipped
// non-null ones would record fewer calls. When the open fails, the missing name makes no
// difference because no lookup takes place.
TEST_F(InitTest, SecondInitRepeatsTheSameCallsLinesAndAddresses) {
  for (bool fail_open : {false, true}) {
    std::vector<Call> first = RunInit(fail_open, "glLinkProgram");
    std::vector<void *> first_values;
    for (const Row &row : kRows) first_values.push_back(*Variable(row.variable));
    std::vector<Call> second = RunInit(fail_open, "glLinkProgram");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second, Expected(fail_open, "glLinkProgram"));
    for (int i = 0; i < kRowCount; ++i) EXPECT_EQ(*Variable(kRows[i].variable), first_values[i]);
  }
}

int g_swap_interval = -1;
int FakeSwapInterval(int interval) {
  g_swap_interval = interval;
  // Returns something other than its argument, 0x5a5b for 1, so the test can tell that the
  // forwarder passes on the function's result and not the interval.
  return interval ^ 0x5a5a;
}

TEST_F(InitTest, StoredSwapIntervalFunctionSurvivesEveryInitAndGetsTheIntervalUnchanged) {
  *api_.ptr_wglSwapIntervalEXT = FakeSwapInterval;
  // Covers success, a failed open, one missing name and success again; none of these may touch a
  // variable that Init has no row for.
  RunInit();
  RunInit(true);
  RunInit(false, "glGetStringi");
  RunInit();
  EXPECT_EQ(*api_.ptr_wglSwapIntervalEXT, &FakeSwapInterval);
  for (int interval : {0, 1, -1, 0x7fffffff}) {
    EXPECT_EQ(api_._wglSwapIntervalEXT(interval), interval ^ 0x5a5a);
    EXPECT_EQ(g_swap_interval, interval);
  }
}

GLenum g_stringi_name;
GLuint g_stringi_index;
const GLubyte kMarker[] = "marker";
const GLubyte *FakeGetStringi(GLenum name, GLuint index) {
  g_stringi_name = name;
  g_stringi_index = index;
  return kMarker;
}

TEST_F(InitTest, StoredGetStringiIsUsedByTheNextCallAndReplacedByTheNextInit) {
  RunInit();
  *api_.ptr_glGetStringi = FakeGetStringi;
  // The forwarder reads the variable at the time of the call, so the fake takes effect without
  // another Init. The index has its top bit set to show that all 32 bits arrive.
  EXPECT_EQ(api_._glGetStringi(GL_EXTENSIONS, 0xdeadbeef), kMarker);
  EXPECT_EQ(g_stringi_name, GLenum{GL_EXTENSIONS});
  EXPECT_EQ(g_stringi_index, 0xdeadbeefu);
  RunInit();
  EXPECT_EQ(reinterpret_cast<void *>(*api_.ptr_glGetStringi), Real("glGetStringi"));
}

// A missing entry point must not jump to address zero: the forwarder calls
// nothing and returns zero.
TEST_F(InitTest, PointerForwarderWithNullVariableReturnsZero) {
  // The RunInit at the end of the first pass stores null in every row, so the second pass repeats
  // the checks on nulls that Init wrote.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "before Init" : "after Init that found nothing");
    EXPECT_EQ(api_._glGetStringi(GL_EXTENSIONS, 0), nullptr);
    EXPECT_EQ(api_._glCreateProgram(), 0u);
    EXPECT_EQ(api_._glCreateShaderObjectARB(GL_VERTEX_SHADER), 0u);
    EXPECT_EQ(api_._glGetUniformLocationARB(1, "u"), 0);
    EXPECT_EQ(api_._glMapBufferARB(GL_ARRAY_BUFFER, GL_WRITE_ONLY), nullptr);
    EXPECT_EQ(api_._glUnmapBufferARB(GL_ARRAY_BUFFER), GL_FALSE);
    EXPECT_EQ(api_._glCheckFramebufferStatus(GL_FRAMEBUFFER), 0u);
    EXPECT_EQ(api_._wglSwapIntervalEXT(1), 0);
    // These two return nothing, so the check is simply that the calls come back.
    api_._glUniform4fARB(0, 1.0f, 2.0f, 3.0f, 4.0f);
    api_._glUseProgramObjectARB(0);
    RunInit(true);
  }
}

}  // namespace

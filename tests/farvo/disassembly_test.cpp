// Disassembles the built libfarvo.so with objdump and checks that every
// forwarder is a single tail jump: no call, no frame, no stack adjustment,
// reaching the GL function or the variable of its own name.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the command through the shell and collects its standard output until end of file. If popen
// fails, the result is empty, just as for a command that prints nothing, so the tests see either
// case only as missing symbols.
std::string Capture(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

struct Symbol {
  unsigned long address = 0, size = 0;
  std::string kind;  // "F" or "O"
  bool global = false;
};

struct Instruction {
  unsigned long address;
  std::string text;  // mnemonic and operands, objdump's comment included
};

// The objdump listings are parsed once into static tables which the tests then share. They have to
// be static because gtest builds a new fixture object for each test.
class Disassembly : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string lib = FARVO_LIBRARY_PATH;
    // "0000000000003140 g     F .text	000000000000008d              Init"
    std::regex symbol_line(
        R"(^([0-9a-f]+) ([lg ])\s+(F|O)?\s+(\S+)\s+([0-9a-f]+)\s+(?:\S+\s+)?(\S+)$)");
    std::istringstream symtab(Capture(FARVO_OBJDUMP " -t " + lib));
    for (std::string line; std::getline(symtab, line);) {
      std::smatch m;
      // Headings, section and file entries, and weak symbols do not fit the pattern and are passed
      // over. A visibility word such as .hidden before the name is matched by the optional group
      // and dropped.
      if (!std::regex_match(line, m, symbol_line)) continue;
      Symbol &s = symbols_[m[6]];
      s.address = std::stoul(m[1], nullptr, 16);
      s.size = std::stoul(m[5], nullptr, 16);
      s.kind = m[3];
      s.global = m[2] == "g";
    }
    // Every defined dynamic symbol, whatever its type or binding:
    // "00000000000037f0 g    DF .text	000000000000000f  Base        _wglSwapIntervalEXT"
    std::istringstream dynamic(Capture(FARVO_OBJDUMP " -T " + lib));
    std::regex dynamic_line(R"(^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+\S+\s+(\S+)$)");
    for (std::string line; std::getline(dynamic, line);) {
      std::smatch m;
      // The seven flag characters shrink to two, the first for binding and the last for type: "g
      // DF" becomes "gF". Symbols in *UND* are imports, not exports, so they are left out.
      if (std::regex_match(line, m, dynamic_line) && m[2] != "*UND*")
        exported_[m[3]] = std::string(m[1]).substr(0, 1) + m[1].str().back();
    }
    // "0000000000005fc0 R_X86_64_GLOB_DAT  glGetIntegerv@Base"
    std::istringstream relocations(Capture(FARVO_OBJDUMP " -R " + lib));
    std::regex reloc_line(R"(^([0-9a-f]+) R_X86_64_GLOB_DAT\s+(\w+)(@\S*)?$)");
    for (std::string line; std::getline(relocations, line);) {
      std::smatch m;
      // Keyed by the bare function name, with any "@Base" version suffix cut off: the sample line
      // stores 0x5fc0 under glGetIntegerv. Other relocation types are not recorded.
      if (std::regex_match(line, m, reloc_line)) got_slot_[m[2]] = std::stoul(m[1], nullptr, 16);
    }
    // "    31d0:\tjmp    *0x2dea(%rip)        # 5fc0 <glGetIntegerv@Base>"
    std::istringstream code(Capture(FARVO_OBJDUMP " -d -w --no-show-raw-insn " + lib));
    std::regex insn_line(R"(^\s*([0-9a-f]+):\s+(.*\S)\s*$)");
    for (std::string line; std::getline(code, line);) {
      std::smatch m;
      // A function heading has its colon after "<name>" and not after the hex address, so only
      // instruction lines match. As raw bytes are switched off, the stored text begins with the
      // mnemonic, which the tests' prefix checks rely on.
      if (std::regex_match(line, m, insn_line))
        instructions_.push_back({std::stoul(m[1], nullptr, 16), m[2]});
    }
  }

  // The instructions inside the symbol's own size (alignment padding after
  // it is not part of the function).
  static std::vector<std::string> Body(const std::string &name) {
    std::vector<std::string> body;
    auto it = symbols_.find(name);
    // An unknown name yields an empty body, which the tests turn into a failure by asserting on
    // its size.
    if (it == symbols_.end()) return body;
    // The range is half open: a symbol at 0x31d0 of size 6 takes the instructions from 0x31d0 up
    // to, but not including, 0x31d6.
    for (const Instruction &i : instructions_)
      if (i.address >= it->second.address && i.address < it->second.address + it->second.size)
        body.push_back(i.text);
    return body;
  }

  // The mnemonics are matched only at the start of the text, the stack and frame registers
  // anywhere in the operands, so "sub $0x8,%rsp" is caught by its operand. A ret is forbidden too,
  // because a forwarder has to leave by its jump.
  static void ExpectNoFrameNoCall(const std::string &name, const std::vector<std::string> &body) {
    std::regex forbidden(R"(^(call|push|pop|enter|leave|ret)|%[re]?sp\b|%[re]?bp\b)");
    for (const std::string &insn : body)
      EXPECT_FALSE(std::regex_search(insn, forbidden)) << name << ": " << insn;
  }

  // The address in objdump's "# 5fc0 <...>" comment.
  static unsigned long Target(const std::string &insn) {
    std::smatch m;
    std::regex comment(R"(#\s*([0-9a-f]+))");
    return std::regex_search(insn, m, comment) ? std::stoul(m[1], nullptr, 16) : 0;
  }

  // Read from the full symbol table (-t), which also lists symbols that are not exported. The
  // tests need that for farvo_null_entry, so the library must not be stripped.
  static std::map<std::string, Symbol> symbols_;
  static std::map<std::string, std::string> exported_;
  static std::map<std::string, unsigned long> got_slot_;
  static std::vector<Instruction> instructions_;
};

std::map<std::string, Symbol> Disassembly::symbols_;
std::map<std::string, std::string> Disassembly::exported_;
std::map<std::string, unsigned long> Disassembly::got_slot_;
std::vector<Instruction> Disassembly::instructions_;

// The two tables of forwarders in the order the library defines them,
// written out here rather than expanded from the entry list, so that a
// forwarder moved, renamed or put in the wrong family there shows up.
const std::vector<std::string> kDirectInOrder = {
    "glGetIntegerv",   "glGetFloatv",       "glGetDoublev",   "glGetBooleanv",
    "glGetError",      "glGetString",       "glReadPixels",   "glFinish",
    "glFlush",         "glEnable",          "glDisable",      "glEnableClientState",
    "glClear",         "glBlendFunc",       "glColorPointer", "glDepthMask",
    "glDrawArrays",    "glDrawElements",    "glLoadIdentity", "glOrtho",
    "glScissor",       "glVertexPointer",   "glViewport",     "glMatrixMode",
    "glBindTexture",   "glDeleteTextures",  "glGenTextures",  "glTexParameterf",
    "glTexParameteri", "glTranslatef",      "glScalef",       "glTexSubImage2D",
    "glTexImage2D",    "glTexCoordPointer", "glPixelStorei",
};
const std::vector<std::string> kPointerInOrder = {
    "glGetStringi",
    "glBindBufferARB",
    "glBufferDataARB",
    "glBufferSubDataARB",
    "glMapBufferARB",
    "glUnmapBufferARB",
    "glGenBuffersARB",
    "glActiveTexture",
    "glCompressedTexImage2DARB",
    "glGetProgramiv",
    "glAttachObjectARB",
    "glCompileShaderARB",
    "glCreateProgram",
    "glCreateShaderObjectARB",
    "glBindAttribLocationARB",
    "glGetUniformLocationARB",
    "glLinkProgramARB",
    "glShaderSourceARB",
    "glUniform1fARB",
    "glUniform2fARB",
    "glUniform3fARB",
    "glUniform4fARB",
    "glUniform1iARB",
    "glUniformMatrix4fvARB",
    "glUseProgramObjectARB",
    "glGetShaderiv",
    "glGetShaderInfoLog",
    "glGetShaderPrecisionFormat",
    "glEnableVertexAttribArrayARB",
    "glDisableVertexAttribArrayARB",
    "glVertexAttribPointerARB",
    "glGenFramebuffers",
    "glBindFramebuffer",
    "glFramebufferTexture2D",
    "glCheckFramebufferStatus",
    "wglSwapIntervalEXT",
};

// Both tables are checked as one sequence, direct forwarders first, and each address must be
// higher than the one before it.
TEST_F(Disassembly, ForwardersAreDefinedInTableOrder) {
  std::vector<std::string> order = kDirectInOrder;
  order.insert(order.end(), kPointerInOrder.begin(), kPointerInOrder.end());
  unsigned long previous = 0;
  std::string previous_name = "the start";
  for (const std::string &name : order) {
    const Symbol &s = symbols_["_" + name];
    // Looking up a missing name with operator[] creates an entry with address 0, so zero here
    // means the symbol was not found.
    ASSERT_NE(s.address, 0u) << "_" << name << " not found";
    EXPECT_GT(s.address, previous) << "_" << name << " comes before " << previous_name;
    previous = s.address;
    previous_name = "_" + name;
  }
}

// Dynamic symbols as objdump -T shows them: binding ("g") and type ("F" for
// a function, "O" for data, " " for the linker's untyped symbols).
TEST_F(Disassembly, ExportsExactlyInitTheVariablesAndTheForwarders) {
  ASSERT_FALSE(exported_.empty()) << FARVO_OBJDUMP " -T gave nothing";
  std::map<std::string, std::string> expected = {{"Init", "gF"}};
  for (const std::string &name : kDirectInOrder) expected["_" + name] = "gF";
  for (const std::string &name : kPointerInOrder) {
    expected["_" + name] = "gF";
    expected["ptr_" + name] = "gO";
  }
  // Comparing whole maps catches an extra export as well as a missing one or one of the wrong
  // kind. The expected total is 1 + 35 + 2 * 36 = 108.
  EXPECT_EQ(exported_, expected);
  for (const std::string &name : kPointerInOrder) {
    const Symbol &s = symbols_["ptr_" + name];
    EXPECT_EQ(s.size, 8u) << "ptr_" << name << " is one pointer";
  }
}

TEST_F(Disassembly, DirectForwarderIsOneJumpThroughItsFunctionsGotSlot) {
  for (const std::string &name : kDirectInOrder) {
    std::string forwarder = "_" + name;
    std::vector<std::string> body = Body(forwarder);
    ASSERT_FALSE(body.empty()) << forwarder << " not found";
    ExpectNoFrameNoCall(forwarder, body);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "jmp".
    EXPECT_EQ(body.back().rfind("jmp", 0), 0u) << forwarder << " ends in " << body.back();
    // Checked before the lookup below, since operator[] would otherwise insert a slot address of
    // 0, the same value Target gives for an instruction without a comment.
    ASSERT_TRUE(got_slot_.count(name)) << name << " has no GOT slot";
    EXPECT_EQ(Target(body.back()), got_slot_[name]) << forwarder << ": " << body.back();
    bool depth_mask = name == "glDepthMask";
    // glDepthMask needs one instruction more: it zero-extends the low byte of its argument before
    // the jump, so 256 arrives as 0.
    EXPECT_EQ(body.size(), depth_mask ? 2u : 1u) << forwarder;
    if (depth_mask) EXPECT_EQ(body[0].find("movzbl %dil,%edi"), 0u) << body[0];
  }
}

TEST_F(Disassembly, PointerForwarderReadsItsVariableAndEndsInAJump) {
  const Symbol &null_entry = symbols_["farvo_null_entry"];
  ASSERT_NE(null_entry.address, 0u);
  std::vector<std::string> zero = Body("farvo_null_entry");
  // The landing place shared by all pointer forwarders whose variable is null. Clearing eax also
  // clears the upper half of rax, so the caller gets 0 or a null pointer.
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0].find("xor    %eax,%eax"), 0u) << zero[0];
  for (const std::string &name : kPointerInOrder) {
    std::string forwarder = "_" + name;
    std::vector<std::string> body = Body(forwarder);
    // The four are load, test, conditional jump to farvo_null_entry, and the jump through the
    // register.
    ASSERT_EQ(body.size(), 4u) << forwarder;
    ExpectNoFrameNoCall(forwarder, body);
    // "mov 0x2c29(%rip),%r11  # 6030 <ptr_glGetStringi>": the variable, read
    // into a register that carries no argument, is tested and jumped through.
    std::smatch load;
    ASSERT_TRUE(std::regex_search(body[0], load, std::regex(R"(^mov\s+\S+\(%rip\),(%\w+))")))
        << forwarder << " starts with " << body[0];
    const std::string reg = load[1];
    // The x86-64 System V convention passes integer arguments in rdi, rsi, rdx, rcx, r8 and r9.
    // Loading the variable into one of those would overwrite an argument before the GL function
    // sees it.
    EXPECT_TRUE(reg == "%r10" || reg == "%r11" || reg == "%rax")
        << forwarder << " loads into " << reg << ", which may carry an argument";
    EXPECT_EQ(Target(body[0]), symbols_["ptr_" + name].address)
        << forwarder << " reads " << body[0];
    EXPECT_TRUE(std::regex_match(body[1], std::regex("test\\s+" + reg + "," + reg)))
        << forwarder << ": " << body[1];
    EXPECT_EQ(body[2].rfind("je ", 0), 0u) << body[2];
    EXPECT_NE(body[2].find("<farvo_null_entry>"), std::string::npos) << body[2];
    EXPECT_TRUE(std::regex_match(body[3], std::regex("jmp\\s+\\*" + reg)))
        << forwarder << " ends in " << body[3];
  }
}

}  // namespace

// The WebAssembly core test suite (converted to JSON command lists and
// binary modules) run through the interpreter: every command kind except
// text-format assert_malformed, with the `spectest` host module and
// `register`ed modules linked. One test per script, with and without fuel
// metering. The suite is unpacked from tests/data; without it the run fails.
//
// A fault that makes a loop endless must fail, not hang: metered runs give
// every command a fuel budget (far above what any command needs), and a
// watchdog ends the whole program when one script runs too long.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_lite.hpp"
#include "volp/wasm/wasm.hpp"

namespace fs = std::filesystem;
using namespace volp::wasm;

namespace {

const fs::path suite_dir = fs::path(VOLP_TEST_DATA_DIR "/wasm-spectest");

// The most a command uses is about 5 million units (a memory or table
// grown by the page or element in a loop).
constexpr uint64_t fuel_per_command = 100000000;
// Wall-clock limit for one script, enforced by Watchdog.
constexpr auto script_time_limit = std::chrono::seconds(120);

// Ends the program with a message when not dismissed within `limit`.
class Watchdog {
 public:
  // The thread waits until the destructor dismisses it or the limit passes. When the limit passes
  // it prints to stderr, flushes and ends the whole process with std::_Exit, which runs no
  // destructors and flushes nothing itself.
  Watchdog(std::string what, std::chrono::seconds limit)
      : thread_([this, what = std::move(what), limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate guards against spurious wakeups and against a dismissal that arrives
          // before the wait starts.
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "\n%s is still running after %lld s: stopped as hung\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  // Sets done_ under the lock before notifying, so the waiting thread cannot miss it, then joins
  // so the thread never outlives the members it uses.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  // Declared last so that the mutex, the condition variable and done_ are constructed before the
  // thread starts using them.
  std::thread thread_;
};

// Commands that do not pass, by "script:line", with the reason. Empty: all
// commands pass.
const std::map<std::string, std::string> known_failures = {};

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Each script is a subdirectory holding a JSON file of the same name. Directories starting with
// '_' are left out, so _support with the spectest module is not run.
std::vector<std::string> script_names() {
  std::vector<std::string> names;
  if (fs::is_directory(suite_dir)) {
    for (const auto& e : fs::directory_iterator(suite_dir)) {
      std::string n = e.path().filename().string();
      if (e.is_directory() && n[0] != '_' && fs::exists(e.path() / (n + ".json"))) names.push_back(n);
    }
  }
  // Sorted so test names and order are the same on every run.
  std::sort(names.begin(), names.end());
  // With no suite found, a single placeholder keeps one parametrized test alive, and that test
  // fails instead of the run passing with zero tests.
  if (names.empty()) names.push_back("(absent)");
  return names;
}

// An expected result: bits, or a NaN pattern.
struct Expected {
  ValType type;
  uint64_t bits = 0;
  // Canonical and Arithmetic stand for the suite's nan:canonical and nan:arithmetic expectations,
  // which accept a family of bit patterns rather than one.
  enum class Nan { None, Canonical, Arithmetic } nan = Nan::None;
};

ValType type_of(const std::string& t) {
  if (t == "i32") return ValType::I32;
  if (t == "i64") return ValType::I64;
  if (t == "f32") return ValType::F32;
  if (t == "f64") return ValType::F64;
  if (t == "funcref") return ValType::FuncRef;
  if (t == "externref") return ValType::ExternRef;
  // Any other type name yields Unknown, which parse_value treats as unreadable.
  return ValType::Unknown;
}

// Values are decimal strings of raw bit patterns, parsed with stoull for floats too. A NaN pattern
// is accepted only when an Expected is being filled, so an argument like that is unreadable. For a
// NaN expectation bits stay 0, because only the pattern is checked.
bool parse_value(const json_lite::Node& v, Val& out, Expected* expected) {
  ValType t = type_of(v.str("type"));
  if (t == ValType::Unknown) return false;
  out.type = t;
  std::string s = v.str("value");
  if (expected) expected->type = t;
  if (is_ref(t)) {
    // ref.extern N is the opaque number N + 1, so that 0 stays null.
    out.bits = s == "null" ? 0 : std::stoull(s) + 1;
  } else if (s == "nan:canonical" || s == "nan:arithmetic") {
    if (!expected) return false;
    expected->nan = s == "nan:canonical" ? Expected::Nan::Canonical : Expected::Nan::Arithmetic;
  } else {
    out.bits = std::stoull(s);
  }
  if (expected) expected->bits = out.bits;
  return true;
}

// The type must match. Otherwise a plain expectation needs identical bits, canonical NaN ignores
// only the sign, and arithmetic NaN needs only the quiet bit and an all-ones exponent. For
// example, f32 0x7FC00001 is arithmetic but not canonical.
bool matches(const Expected& e, const Val& v) {
  if (e.type != v.type) return false;
  if (e.nan == Expected::Nan::None) return e.bits == v.bits;
  if (e.type == ValType::F32) {
    uint32_t b = uint32_t(v.bits);
    if (e.nan == Expected::Nan::Canonical) return (b & 0x7FFFFFFF) == 0x7FC00000;
    return (b & 0x7FC00000) == 0x7FC00000;
  }
  uint64_t b = v.bits;
  if (e.nan == Expected::Nan::Canonical) return (b & 0x7FFFFFFFFFFFFFFF) == 0x7FF8000000000000;
  return (b & 0x7FF8000000000000) == 0x7FF8000000000000;
}

// Prints the raw bits in decimal, the same form the expectations use.
std::string show(const Val& v) {
  std::ostringstream s;
  s << type_name(v.type) << ":" << v.bits;
  return s.str();
}

struct Counts {
  size_t passed = 0, skipped = 0;
  std::vector<std::string> failures;
};

class ScriptRunner {
 public:
  // One Engine and one Store for the whole script, so registered and named instances stay usable
  // for every later command.
  ScriptRunner(const std::string& name, bool metered)
      : name_(name), dir_(suite_dir / name), engine_(EngineConfig{metered}), store_(metered) {}

  Counts run() {
    std::vector<uint8_t> text = read_file(dir_ / (name_ + ".json"));
    auto doc = json_lite::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!doc) {
      counts_.failures.push_back("cannot read the command list");
      return counts_;
    }
    // spectest is linked before the first command, since modules in the script import from it.
    link_spectest();
    for (const json_lite::Node& cmd : doc->get("commands")->items) command(cmd);
    return counts_;
  }

 private:
  void link_spectest() {
    std::vector<uint8_t> bytes = read_file(suite_dir / "_support" / "spectest.wasm");
    auto m = engine_.compile(bytes);
    if (!m.ok()) {
      counts_.failures.push_back("spectest module: " + m.error().message);
      return;
    }
    // Each instantiation and call starts with a fresh fuel_per_command budget.
    store_.set_fuel(fuel_per_command);
    auto inst = store_.instantiate(*m);
    if (!inst.ok()) {
      counts_.failures.push_back("spectest module: " + inst.error().message);
      return;
    }
    linker_.define_instance("spectest", **inst);
  }

  void fail(const json_lite::Node& cmd, const std::string& what) {
    // Keys use the command's source line as written in the JSON, matching the known_failures
    // format.
    std::string key = name_ + ":" + cmd.get("line")->text;
    if (known_failures.count(key)) {
      ++counts_.skipped;
      return;
    }
    counts_.failures.push_back(key + " " + cmd.str("type") + ": " + what);
  }
  void pass() { ++counts_.passed; }

  volp::Result<std::shared_ptr<const Module>> compile(const json_lite::Node& cmd) {
    std::vector<uint8_t> bytes = read_file(dir_ / cmd.str("filename"));
    return engine_.compile(bytes);
  }

  Instance* target(const json_lite::Node& action) {
    std::string m = action.str("module");
    // An action without a module name targets the latest module; an unknown name yields null,
    // which act reports as a usage error.
    if (m.empty()) return current_;
    auto it = named_.find(m);
    return it == named_.end() ? nullptr : it->second;
  }

  // Performs an action; results or the error.
  volp::Result<std::vector<Val>> act(const json_lite::Node& action) {
    Instance* inst = target(action);
    if (!inst) return make_error(Fault::Usage, "no module instance");
    std::string field = action.str("field");
    // A "get" action reads an exported global; every other action invokes a function with the
    // parsed arguments.
    if (action.str("type") == "get") {
      auto g = inst->global(field);
      if (!g.ok()) return g.error();
      return std::vector<Val>{Val{(*g)->type.type, (*g)->value}};
    }
    auto f = inst->func(field);
    if (!f.ok()) return f.error();
    std::vector<Val> args;
    for (const json_lite::Node& a : action.get("args")->items) {
      Val v;
      if (!parse_value(a, v, nullptr)) return make_error(Fault::Usage, "unreadable argument");
      args.push_back(v);
    }
    store_.set_fuel(fuel_per_command);
    return store_.call(*f, args);
  }

  void command(const json_lite::Node& cmd) {
    std::string type = cmd.str("type");
    if (type == "module") {
      auto m = compile(cmd);
      if (!m.ok()) return fail(cmd, "compile: " + m.error().message);
      store_.set_fuel(fuel_per_command);
      auto inst = store_.instantiate(*m, &linker_);
      if (!inst.ok()) {
        // After a failed module, later actions fail with "no module instance" instead of running
        // against the previous module.
        current_ = nullptr;
        return fail(cmd, "instantiate: " + inst.error().message);
      }
      current_ = *inst;
      // A named module also stays reachable by that name after later modules replace current_.
      if (!cmd.str("name").empty()) named_[cmd.str("name")] = current_;
      return pass();
    }
    if (type == "register") {
      // An unknown name passes through operator[], which inserts a null entry, and the command
      // then fails.
      Instance* inst = cmd.str("name").empty() ? current_ : named_[cmd.str("name")];
      if (!inst) return fail(cmd, "no instance to register");
      linker_.define_instance(cmd.str("as"), *inst);
      return pass();
    }
    if (type == "action") {
      auto r = act(*cmd.get("action"));
      if (!r.ok()) return fail(cmd, r.error().message);
      return pass();
    }
    if (type == "assert_return") {
      auto r = act(*cmd.get("action"));
      if (!r.ok()) return fail(cmd, "error: " + r.error().message);
      const auto& exp = cmd.get("expected")->items;
      // The result count is checked before any value, so a short result never indexes past its
      // end.
      if (r->size() != exp.size()) return fail(cmd, "result count " + std::to_string(r->size()));
      for (size_t i = 0; i < exp.size(); ++i) {
        Val v;
        Expected e;
        if (!parse_value(exp[i], v, &e)) return fail(cmd, "unreadable expectation");
        if (!matches(e, (*r)[i])) {
          return fail(cmd, "result " + std::to_string(i) + " is " + show((*r)[i]) + ", expected " +
                               exp[i].str("value"));
        }
      }
      return pass();
    }
    // Exhaustion is checked the same way as a trap.
    if (type == "assert_trap" || type == "assert_exhaustion") {
      auto r = act(*cmd.get("action"));
      if (r.ok()) return fail(cmd, "returned instead of trapping");
      if (!is_trap(r.error())) return fail(cmd, "failed without a trap: " + r.error().message);
      std::string want = cmd.str("text");
      const std::string& got = r.error().message;
      // The engine's message must be a prefix of the expected text. For example, a message "out of
      // bounds" matches "out of bounds memory access".
      if (want.compare(0, got.size(), got) != 0) return fail(cmd, "trap \"" + got + "\", expected \"" + want + "\"");
      return pass();
    }
    if (type == "assert_malformed" || type == "assert_invalid") {
      // Text-format modules are counted as skipped. A binary one only has to fail to compile,
      // whatever the message.
      if (cmd.str("module_type") == "text") {
        ++counts_.skipped;
        return;
      }
      auto m = compile(cmd);
      if (m.ok()) return fail(cmd, "compiled, expected \"" + cmd.str("text") + "\"");
      return pass();
    }
    if (type == "assert_unlinkable") {
      auto m = compile(cmd);
      if (!m.ok()) return fail(cmd, "compile: " + m.error().message);
      store_.set_fuel(fuel_per_command);
      auto inst = store_.instantiate(*m, &linker_);
      if (inst.ok()) return fail(cmd, "linked, expected \"" + cmd.str("text") + "\"");
      // The module must compile and then fail specifically as Unlinkable; any other failure counts
      // against it.
      if (fault_of(inst.error()) != Fault::Unlinkable) return fail(cmd, "failed otherwise: " + inst.error().message);
      return pass();
    }
    if (type == "assert_uninstantiable") {
      auto m = compile(cmd);
      if (!m.ok()) return fail(cmd, "compile: " + m.error().message);
      store_.set_fuel(fuel_per_command);
      auto inst = store_.instantiate(*m, &linker_);
      if (inst.ok()) return fail(cmd, "instantiated, expected \"" + cmd.str("text") + "\"");
      // Instantiation must fail with a trap; a link or usage fault does not count.
      if (!is_trap(inst.error())) return fail(cmd, "failed without a trap: " + inst.error().message);
      return pass();
    }
    fail(cmd, "unknown command");
  }

  std::string name_;
  fs::path dir_;
  Engine engine_;
  Store store_;
  Linker linker_;
  Instance* current_ = nullptr;
  std::map<std::string, Instance*> named_;
  Counts counts_;
};

// The whole suite is there: a partial unpack must not pass quietly.
TEST(SpecTestSuite, HasEveryScript) { EXPECT_EQ(script_names().size(), 90u) << "scripts in " << suite_dir; }

class SpecTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(SpecTest, Script) {
  auto [name, metered] = GetParam();
  if (name == "(absent)") FAIL() << "no test suite at " << suite_dir;
  // Lives until the end of the test body, so the run and the reporting are both under the time
  // limit.
  Watchdog watchdog("conformance script " + name + (metered ? " (metered)" : ""), script_time_limit);
  Counts c = ScriptRunner(name, metered).run();
  std::string report;
  for (const std::string& f : c.failures) report += "  " + f + "\n";
  EXPECT_TRUE(c.failures.empty()) << c.failures.size() << " failing commands in " << name << ":\n" << report;
  // Recorded as test properties so the counts appear in the test report, alongside the printed
  // line.
  RecordProperty("passed", int(c.passed));
  RecordProperty("skipped", int(c.skipped));
  std::printf("[ spectest ] %s%s: %zu passed, %zu failed, %zu skipped\n", name.c_str(),
              metered ? " (metered)" : "", c.passed, c.failures.size(), c.skipped);
}

// Every script runs twice, unmetered and metered. Characters other than letters and digits become
// '_' for a valid test name, so "a.b" run metered is named "a_b_metered".
INSTANTIATE_TEST_SUITE_P(Wasm, SpecTest, ::testing::Combine(::testing::ValuesIn(script_names()), ::testing::Bool()),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param);
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n + (std::get<1>(info.param) ? "_metered" : "_unmetered");
                         });

}  // namespace

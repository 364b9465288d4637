// Start-up: the service list, the context thread and the three fatal stops.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <stdexcept>

#include "app.hpp"

namespace mirelo::host::test {
const AssetTable& fixtureAssets();
}

namespace mirelo::host {
namespace {

// Two instances may share a name, so the tag is what shows which of them the list kept.
class Named final : public Service {
 public:
  Named(std::string n, int tag) : m_name(std::move(n)), m_tag(tag) {}
  std::string_view name() const override { return m_name; }
  void handle(const CommandRequest&, Reply r) override { r.ok(m_tag); }
  int tag() const { return m_tag; }

 private:
  std::string m_name;
  int m_tag;
};

// Names in the order they are added, and the order the list should then report.
struct AddCase {
  std::vector<std::string> added;
  std::vector<std::string> listed;
};
void PrintTo(const AddCase& c, std::ostream* os) {
  for (const auto& n : c.added) *os << n << ' ';
}

class AddingRule : public testing::TestWithParam<AddCase> {};

// Tags are all 0 here because only names and their order are compared.
TEST_P(AddingRule, LaterServiceReplacesAndMovesToTheEnd) {
  ServiceList list;
  for (const auto& n : GetParam().added) list.add(std::make_unique<Named>(n, 0));
  EXPECT_EQ(list.names(), GetParam().listed);
}

// For a, b, a the second "a" drops the first and goes to the end, giving b, a. Names are compared
// by case, so "dialog" and "Dialog" both stay. The last row repeats "dialog" among the
// application's service names.
INSTANTIATE_TEST_SUITE_P(Orders, AddingRule,
                         testing::Values(AddCase{{}, {}}, AddCase{{"a"}, {"a"}}, AddCase{{"a", "a"}, {"a"}},
                                         AddCase{{"a", "b", "a"}, {"b", "a"}},
                                         AddCase{{"a", "b", "c", "b"}, {"a", "c", "b"}},
                                         AddCase{{"a", "b", "a", "b"}, {"a", "b"}},
                                         AddCase{{"dialog", "Dialog"}, {"dialog", "Dialog"}},
                                         AddCase{{"updater", "dialog", "process", "shell", "opener", "dialog", "fs"},
                                                 {"updater", "process", "shell", "opener", "dialog", "fs"}}));

TEST(AddingRule, KeepsTheLaterInstance) {
  ServiceList list;
  list.add(std::make_unique<Named>("dialog", 1));
  list.add(std::make_unique<Named>("fs", 2));
  list.add(std::make_unique<Named>("dialog", 3));
  // The cast is valid because this test adds nothing but Named objects. Tag 3 shows that the new
  // object took over, which the names alone could not tell.
  EXPECT_EQ(static_cast<Named*>(list.find("dialog"))->tag(), 3);
  EXPECT_EQ(list.size(), 2u);
}

// Order counts here as well as content, as the whole vector is compared.
TEST(StartUp, ServiceListOfTheApplication) {
  EXPECT_EQ(buildServiceList().names(),
            (std::vector<std::string>{"updater", "process", "shell", "opener", "dialog", "fs"}));
}

TEST(StartUp, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool onOtherThread = false;
  // Taken before runWith so that the hook has a thread to compare itself with.
  const pthread_t mainThread = pthread_self();
  StartupHooks hooks;
  hooks.buildContext = [&]() -> Result<AppContext> {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size is what the thread really got and
    // not what was asked for. The call may allocate, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    onOtherThread = !pthread_equal(pthread_self(), mainThread);
    return buildAppContextFrom({{"https://u.example/updater.json"}, "K"}, test::fixtureAssets());
  };
  std::vector<std::string> names;
  bool greets = false;
  hooks.runApplication = [&](AppContext ctx, ServiceList services, CommandHandler handler) -> Result<void> {
    names = services.names();
    // Only the success callback sets greets; a refused command leaves it false and fails the check
    // at the end.
    Reply r{[&](nlohmann::json) { greets = true; }, [](std::string) {}};
    handler("greet", {{"name", "x"}}, r);
    EXPECT_EQ(ctx.config.package.productName, "Mirelo Studio");
    return {};
  };
  // Returns because both hooks succeed. The locals they captured by reference are read only after
  // this.
  runWith(hooks);
  // A lower bound, since the system may give a thread more stack than requested.
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(names.size(), 6u);
  EXPECT_TRUE(greets);
}

// Each fatal stop ends the process with status 101 and says why on standard error.
struct FatalCase {
  const char* name;
  // Replaces one hook in a set that otherwise works, so the stop can be traced to that step alone.
  std::function<void(StartupHooks&)> breakIt;
  // A regular expression searched for in the child's standard error; without anchors, other output
  // around it is accepted.
  const char* stderrPattern;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStop : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalStop, EndsWithStatus101BeforeAnyWindow) {
  // Runs the child by starting the test program afresh instead of only forking, which suits code
  // that creates threads.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  StartupHooks hooks;
  hooks.buildContext = [] {
    return Result<AppContext>(buildAppContextFrom({{"https://u.example/u.json"}, "K"}, test::fixtureAssets()));
  };
  hooks.runApplication = [](AppContext, ServiceList, CommandHandler) -> Result<void> {
    // Leaves a trace if start-up gets this far. The contextError pattern is anchored at both ends,
    // so this extra line would make that case fail.
    std::fputs("window opened\n", stderr);
    return {};
  };
  GetParam().breakIt(hooks);
  // runWith executes in the child process, so its exit does not end the test program.
  EXPECT_EXIT(runWith(hooks), testing::ExitedWithCode(101), GetParam().stderrPattern);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FatalStop,
    testing::Values(FatalCase{"thread",
                              [](StartupHooks& h) {
                                // Follows pthread_create's convention of returning the error
                                // number. EAGAIN is what yields "Resource temporarily unavailable"
                                // in the message.
                                h.createThread = [](std::size_t, void* (*)(void*), void*, unsigned long*) {
                                  return EAGAIN;
                                };
                              },
                              "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
                    FatalCase{"contextError",
                              [](StartupHooks& h) {
                                h.buildContext = []() -> Result<AppContext> { return Error{"bad settings"}; };
                              },
                              "^creating the generated context panicked during creation: bad settings\n$"},
                    FatalCase{"contextThrows",
                              [](StartupHooks& h) {
                                // The exception starts inside the context hook. Left uncaught on a
                                // thread it would abort the process, so status 101 shows that
                                // start-up caught it and reported its text.
                                h.buildContext = []() -> Result<AppContext> {
                                  throw std::runtime_error("out of luck");
                                };
                              },
                              "panicked during creation: out of luck"},
                    FatalCase{"run",
                              [](StartupHooks& h) {
                                // Here the context is built normally, so the stop comes from the
                                // last step and has its own wording.
                                h.runApplication = [](AppContext, ServiceList, CommandHandler) -> Result<void> {
                                  return Error{"cannot open the display"};
                                };
                              },
                              "error while running the application: cannot open the display"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::host

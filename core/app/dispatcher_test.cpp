/*
 * Tests for the dispatcher and its helpers. Each test fills a Fixture's registry with commands,
 * giving each one its argument types, a mode (sync, async or host) and a handler. It then builds a
 * Dispatcher over the registry, context and services, and runs calls through run(), which blocks
 * until the answer arrives. Results are compared with the exact texts the dispatcher produces.
 * These cover decoding failures, thrown exceptions, invalid UTF-8 and memory exhaustion, as well
 * as how channel messages are ordered, how long-running commands are kept apart, how command
 * threads are torn down, and how the host and the interface table behave.
 */
#include "core/app/dispatcher.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tandor::app {
namespace {

// Keeps every message in the order send was called. Tests read the vector only after run has
// returned the answer.
class RecordingChannel final : public EventChannel {
 public:
  Result<void> send(const json& message) override {
    messages.push_back(message);
    return {};
  }
  std::vector<json> messages;
};

// The Dispatcher is given references to these three members, so a Fixture must outlive any
// dispatcher built from it.
struct Fixture {
  CommandRegistry registry;
  Ctx ctx;
  platform::Services services;
};

// Blocks until the command is answered. The opener hands out the given channel, or fails with "no
// channel" when none is given, so a command that needs a channel can only succeed when the test
// supplies one.
Result<json> run(Dispatcher& dispatcher, const std::string& name, const json& args,
                 const std::shared_ptr<EventChannel>& channel = nullptr) {
  return dispatcher.invoke_and_wait(name, args,
                                    [&](const json&) -> Result<std::shared_ptr<EventChannel>> {
                                      if (!channel) return fail("no channel");
                                      return channel;
                                    });
}

// Every malformed call must be refused before the handler runs, and each refusal must come with
// its exact text. The handler counter checks the first part.
TEST(Dispatcher, DecodesArgumentsBeforeTheHandlerRuns) {
  Fixture f;
  std::atomic<int> calls{0};
  f.registry.add({"setup",
                  {{"address", ArgType::kText}},
                  Mode::kSync,
                  [&](const Args& args, CommandEnv&) -> Result<json> {
                    ++calls;
                    return json(args.text("address"));
                  }});
  f.registry.add(
      {"api",
       {{"path", ArgType::kText},
        {"body", ArgType::kAnyOrNull},
        {"permissions", ArgType::kTextListOrNull}},
       Mode::kAsync,
       [](const Args& args, CommandEnv&) -> Result<json> {
         return json{{"body", args.value("body")}, {"permissions", args.value("permissions")}};
       }});
  Dispatcher dispatcher(f.registry, f.ctx, f.services);

  struct Case {
    std::string name;
    json args;
    std::string expected_error;  // empty: success
  };
  // An expected text that is empty means the call must succeed; anything else is the exact error.
  const std::vector<Case> cases = {
      {"setup", {{"address", "x"}}, ""},
      {"setup", json::object(), "Lệnh setup thiếu tham số address"},
      {"setup", {{"address", 5}}, "Tham số address của lệnh setup phải là một chuỗi"},
      {"setup", {{"address", nullptr}}, "Tham số address của lệnh setup phải là một chuỗi"},
      {"setup", json::array(), "Lệnh setup cần các tham số dạng đối tượng JSON"},
      {"nope", json::object(), "Không có lệnh nope"},
      {"api", {{"path", "/v1/memory"}}, ""},
      {"api",
       {{"path", "/v1/memory"}, {"permissions", {"a", 1}}},
       "Tham số permissions của lệnh api phải là một danh sách chuỗi hoặc null"},
      // A text ends at a NUL for the system: "a.txt\0.png" would be read as a.txt.
      {"setup",
       {{"address", std::string("plain.txt\0.png", 13)}},
       "Tham số address của lệnh setup chứa ký tự NUL (\\u0000) nên không dùng được; hãy kiểm "
       "tra lại giá trị này"},
      {"api",
       {{"path", "/v1/memory"}, {"permissions", {"a", std::string("b\0", 2)}}},
       "Tham số permissions của lệnh api chứa ký tự NUL (\\u0000) nên không dùng được; hãy kiểm "
       "tra lại giá trị này"},
      // Values that are no text go on as JSON, where a NUL is an escape like any other.
      {"api", {{"path", "/v1/memory"}, {"body", {{"text", std::string("a\0b", 3)}}}}, ""},
  };
  for (const auto& c : cases) {
    auto result = run(dispatcher, c.name, c.args);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << " " << c.args.dump() << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.name << " " << c.args.dump();
      EXPECT_EQ(result.error(), c.expected_error);
    }
  }
  // Of the five setup cases only the first decodes, so a count of 1 shows that no rejected call
  // reached the handler.
  EXPECT_EQ(calls.load(), 1);
  // Arguments of an "OrNull" type that are left out reach the handler as null.
  EXPECT_EQ(*run(dispatcher, "api", {{"path", "/"}}),
            (json{{"body", nullptr}, {"permissions", nullptr}}));
}

TEST(Dispatcher, DeliversChannelMessagesInOrderBeforeTheAnswer) {
  Fixture f;
  f.registry.add({"stream",
                  {{"onEvent", ArgType::kChannel}},
                  Mode::kAsync,
                  [](const Args& args, CommandEnv&) -> Result<json> {
                    // TRY_VOID returns the first failed send as the command's error, so a broken
                    // channel stops the stream.
                    for (int i = 0; i < 100; ++i) TRY_VOID(args.channel("onEvent").send(json(i)));
                    return json(nullptr);
                  }});
  Dispatcher dispatcher(f.registry, f.ctx, f.services);
  auto channel = std::make_shared<RecordingChannel>();
  ASSERT_TRUE(run(dispatcher, "stream", {{"onEvent", {{"channel", 1}}}}, channel).ok());
  // All 100 messages must have arrived, in send order, by the time the answer is returned.
  ASSERT_EQ(channel->messages.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(channel->messages[static_cast<size_t>(i)], json(i));
  // This passes a bare number in place of a channel object and no channel at all, so the call must
  // fail.
  EXPECT_FALSE(run(dispatcher, "stream", {{"onEvent", 3}}).ok());
}

// Eight async commands stay blocked until released. If async commands shared a fixed set of eight
// or fewer threads, "quick" would never be answered and the test would hang.
TEST(Dispatcher, LongAsyncCommandDoesNotStarveOthers) {
  Fixture f;
  std::promise<void> release;
  // The future is shared so that every copy of the handler can wait on it.
  auto released = release.get_future().share();
  f.registry.add({"slow", {}, Mode::kAsync, [released](const Args&, CommandEnv&) -> Result<json> {
                    released.wait();
                    return json("slow");
                  }});
  f.registry.add({"quick", {}, Mode::kAsync, [](const Args&, CommandEnv&) -> Result<json> {
                    return json("quick");
                  }});
  f.registry.add({"boom", {}, Mode::kSync, [](const Args&, CommandEnv&) -> Result<json> {
                    throw std::runtime_error("x");
                  }});
  Dispatcher dispatcher(f.registry, f.ctx, f.services);

  std::vector<std::future<Result<json>>> slow;
  for (int i = 0; i < 8; ++i) {
    // The completion is a copyable callable, but std::promise cannot be copied, so each promise is
    // held through a shared_ptr.
    auto p = std::make_shared<std::promise<Result<json>>>();
    slow.push_back(p->get_future());
    dispatcher.invoke("slow", json::object(), {},
                      [p](Result<json> r) { p->set_value(std::move(r)); });
  }
  EXPECT_EQ(*run(dispatcher, "quick", json::object()), json("quick"));
  // An exception thrown by a sync handler becomes the internal-error text, with its what() in
  // parentheses.
  EXPECT_EQ(run(dispatcher, "boom", json::object()).error(),
            "Lỗi nội bộ khi chạy lệnh boom. Hãy thử lại; nếu vẫn lỗi, hãy báo bộ phận IT (x)");
  // Released only after quick and boom have been answered; each of the eight slow calls then gets
  // its own answer.
  release.set_value();
  for (auto& s : slow) EXPECT_EQ(*s.get(), json("slow"));
}

// What a command's thread leaves to run after its answer (its thread-local objects, as the case
// mapping of file names keeps one) has run once the dispatcher is gone: a process that ends
// then never has a thread still running into what the exit tears down.
std::atomic<bool> thread_storage_ended{false};
// The destructor sleeps before it sets the flag. The flag can therefore only be true after the
// scope if the dispatcher's destruction waited for the command thread to finish, including its
// thread-local destructors.
struct SlowToEnd {
  ~SlowToEnd() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    thread_storage_ended = true;
  }
};

TEST(Dispatcher, CommandThreadsHaveEndedWhenTheDispatcherIsGone) {
  Fixture f;
  f.registry.add({"uses-thread-storage", {}, Mode::kAsync, [](const Args&, CommandEnv&) {
                    // Created on first use, on the command's own thread, so it is destroyed only
                    // when that thread exits.
                    static thread_local SlowToEnd storage;
                    (void)storage;
                    return Result<json>(json("ok"));
                  }});
  {
    Dispatcher dispatcher(f.registry, f.ctx, f.services);
    EXPECT_EQ(*run(dispatcher, "uses-thread-storage", json::object()), json("ok"));
  }
  EXPECT_TRUE(thread_storage_ended);
}

// Nothing a command does, and nothing its caller's completion does, ends the process.
TEST(Dispatcher, FailuresOnACommandsThreadBecomeTexts) {
  Fixture f;
  for (const auto mode : {Mode::kSync, Mode::kAsync}) {
    const std::string suffix = mode == Mode::kSync ? "_sync" : "_async";
    // A std::bad_alloc gives the not-enough-memory text rather than ending the process.
    f.registry.add({"oom" + suffix, {}, mode, [](const Args&, CommandEnv&) -> Result<json> {
                      throw std::bad_alloc();
                    }});
    f.registry.add({"cut" + suffix, {}, mode, [](const Args&, CommandEnv&) -> Result<json> {
                      // This error text contains truncated UTF-8 sequences. The expected text has
                      // each one replaced by U+FFFD (EF BF BD).
                      return fail("tệp h\xE1\xBB: last read: '\xC3'");
                    }});
    f.registry.add(
        {"odd" + suffix, {}, mode, [](const Args&, CommandEnv&) -> Result<json> { throw 42; }});
  }
  Dispatcher dispatcher(f.registry, f.ctx, f.services);
  for (const std::string suffix : {"_sync", "_async"}) {
    EXPECT_EQ(run(dispatcher, "oom" + suffix, json::object()).error(),
              "Không đủ bộ nhớ để chạy lệnh oom" + suffix +
                  ". Hãy đóng bớt ứng dụng khác rồi thử lại (std::bad_alloc)");
    EXPECT_EQ(run(dispatcher, "cut" + suffix, json::object()).error(),
              "tệp h\xEF\xBF\xBD: last read: '\xEF\xBF\xBD'");
    EXPECT_EQ(
        run(dispatcher, "odd" + suffix, json::object()).error(),
        "Lỗi nội bộ khi chạy lệnh odd" + suffix + ". Hãy thử lại; nếu vẫn lỗi, hãy báo bộ phận IT");
    // A completion that throws is contained: the process goes on and the next call is answered.
    std::promise<void> called;
    // The completion throws after it signals. The call that follows shows the dispatcher survived
    // this and still answers.
    dispatcher.invoke("cut" + suffix, json::object(), {}, [&called](Result<json>) {
      called.set_value();
      throw std::runtime_error("the caller's own failure");
    });
    called.get_future().wait();
    EXPECT_FALSE(run(dispatcher, "cut" + suffix, json::object()).ok());
  }
}

#ifndef _WIN32
// The address space the process has taken, in bytes (the first field of /proc/self/statm, in
// pages).
std::size_t address_space_in_use() {
  // If the file cannot be read, pages stays 0 and the function returns 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// An answer too large for the memory left (a picture's bytes under a tight limit) is written out
// by the window and the command runner through answer_text: it gives the "not enough memory" text
// rather than an exception that would end the process. Run in a child process under a limit of
// address space a little above what it already uses.
TEST(Dispatcher, AnAnswerTooLargeForTheMemoryLeftBecomesAText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a limit of address space";
#elif defined(_WIN32)
  GTEST_SKIP() << "a limit of address space is POSIX's; Wine does not enforce a job's memory limit";
#else
  // The "threadsafe" style re-executes the test binary for the child instead of only forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 48 MiB answer is built before the limit is lowered to current use plus 16 MiB. Writing it
  // as text cannot fit, so answer_text must fail, and the child exits with 3 and prints the
  // command name and "(std::bad_alloc)". If answer_text succeeded, the child would exit with 0 and
  // the expectation would fail.
  EXPECT_EXIT(
      {
        const json answer(std::string(std::size_t{48} << 20, 'a'));
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = address_space_in_use() + (std::size_t{16} << 20);
        setrlimit(RLIMIT_AS, &limit);
        auto text = answer_text("read_attachment", answer);
        std::fputs(text.ok() ? "written" : text.error().c_str(), stderr);
        std::_Exit(text.ok() ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "read_attachment\\. .*\\(std::bad_alloc\\)");
  // With memory to spare it is the JSON text.
  EXPECT_EQ(*answer_text("x", json{{"a", "b\xFF"}}), "{\"a\":\"b\xEF\xBF\xBD\"}");
#endif
}

// Parses like the bridge does. Empty text means an empty object, and a lone high surrogate becomes
// U+FFFD. Syntax errors carry the parser's own message, and any nesting deeper than 512 levels is
// refused at column 513.
TEST(Dispatcher, ArgumentTextsAreReadWithTheSharedReader) {
  struct Case {
    std::string text;
    std::string expected;  // the arguments' JSON text, or the error
    bool ok;
  };
  const Case cases[] = {
      {"", "{}", true},
      {R"({"conversation":{"title":"Chuyến đi \ud83d"}})",
       "{\"conversation\":{\"title\":\"Chuyến đi \xEF\xBF\xBD\"}}", true},
      {"{oops",
       "Tham số của lệnh save_conversation không phải JSON hợp lệ (parse error at line 1, column "
       "2: "
       "syntax error while parsing object key - invalid literal; last read: '{o'; expected string "
       "literal)",
       false},
      {std::string(100000, '['),
       "Tham số của lệnh save_conversation không phải JSON hợp lệ (nesting deeper than 512 levels "
       "at line 1, column 513)",
       false},
  };
  for (const auto& c : cases) {
    auto args = parse_args_text("save_conversation", c.text);
    // Only the first 40 characters are printed, so a failure on the 100000-bracket case stays
    // readable.
    ASSERT_EQ(args.ok(), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(args.ok() ? args->dump() : args.error(), c.expected);
  }
}

// Host commands are checked like every other command; the desktop host answers them, later and
// from its own thread, and a runner without a window refuses them.
TEST(Dispatcher, HostCommandsAreDecodedHereAndAnsweredByTheHost) {
  // This host command has no handler in the table; its answer can only come from
  // provide_host_command.
  Fixture f;
  f.registry.add({"host_ask",
                  {{"message", ArgType::kText}, {"title", ArgType::kTextOrNull}},
                  Mode::kHost,
                  {}});
  f.registry.add({"plain", {}, Mode::kSync, [](const Args&, CommandEnv&) -> Result<json> {
                    return json(nullptr);
                  }});
  Dispatcher dispatcher(f.registry, f.ctx, f.services);
  // Until a host handler is provided, the call is refused with this text.
  EXPECT_EQ(run(dispatcher, "host_ask", {{"message", "Xóa?"}}).error(),
            "Lệnh host_ask chỉ chạy được trong cửa sổ Veltrim");

  std::atomic<int> calls{0};
  std::vector<std::thread> answers;
  auto provided =
      dispatcher.provide_host_command("host_ask", [&](const Args& args, const Completion& done) {
        ++calls;
        answers.emplace_back([done, message = args.text("message"), title = args.value("title")] {
          done(json{{"message", message}, {"title", title}});
          done(json("a second answer is dropped"));
        });
      });
  ASSERT_TRUE(provided.ok());
  // Only commands registered with Mode::kHost accept a host handler. Commands of any other mode,
  // and unknown names, are refused.
  EXPECT_EQ(dispatcher.provide_host_command("plain", {}).error(),
            "Không có lệnh plain dành cho cửa sổ chương trình");
  EXPECT_EQ(dispatcher.provide_host_command("nope", {}).error(),
            "Không có lệnh nope dành cho cửa sổ chương trình");

  EXPECT_EQ(run(dispatcher, "host_ask", {{"title", "x"}}).error(),
            "Lệnh host_ask thiếu tham số message");
  EXPECT_EQ(run(dispatcher, "host_ask", {{"message", 1}}).error(),
            "Tham số message của lệnh host_ask phải là một chuỗi");
  // Both malformed calls were refused during decoding, so the handler never ran.
  EXPECT_EQ(calls, 0);

  std::vector<Result<json>> settled;
  std::mutex settled_mutex;
  // The completion runs on the answering thread, so it appends under the mutex.
  dispatcher.invoke("host_ask", {{"message", "Xóa?"}}, {}, [&](Result<json> result) {
    std::lock_guard lock(settled_mutex);
    settled.push_back(std::move(result));
  });
  // Joining first ensures that the answer thread has run before the results are checked.
  for (auto& answer : answers) answer.join();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(settled.size(), 1U);
  ASSERT_TRUE(settled[0].ok());
  EXPECT_EQ(*settled[0], (json{{"message", "Xóa?"}, {"title", nullptr}}));
}

TEST(Dispatcher, CommandsWithoutAnAnswerGiveNull) {
  // An empty Result<void> becomes JSON null, and a failure keeps its text unchanged.
  EXPECT_EQ(*null_or_error({}), json(nullptr));
  EXPECT_EQ(null_or_error(fail("Không xóa được")).error(), "Không xóa được");
}

TEST(Dispatcher, TheTableDescribesItselfForTheInterface) {
  Fixture f;
  auto none = [](const Args&, CommandEnv&) -> Result<json> { return json(nullptr); };
  f.registry.add({"zeta", {}, Mode::kSync, none});
  f.registry.add({"chat_send",
                  {{"messages", ArgType::kAny},
                   {"model", ArgType::kText},
                   {"tools", ArgType::kTextListOrNull},
                   {"conversationId", ArgType::kTextOrNull},
                   {"options", ArgType::kAnyOrNull},
                   {"onEvent", ArgType::kChannel}},
                  Mode::kAsync,
                  none});
  f.registry.add({"host_open_url", {{"url", ArgType::kText}}, Mode::kHost, {}});
  // Commands come out sorted by name ("zeta" was added first but appears last). Each lists its
  // kind and its arguments in declaration order, with the type names shown.
  EXPECT_EQ(f.registry.describe_json(),
            R"({"commands":[)"
            R"({"name":"chat_send","kind":"async","args":[{"name":"messages","type":"any"},)"
            R"({"name":"model","type":"text"},{"name":"tools","type":"text_list_or_null"},)"
            R"({"name":"conversationId","type":"text_or_null"},)"
            R"({"name":"options","type":"any_or_null"},{"name":"onEvent","type":"channel"}]},)"
            R"({"name":"host_open_url","kind":"host","args":[{"name":"url","type":"text"}]},)"
            R"({"name":"zeta","kind":"sync","args":[]}]})");
}

}  // namespace
}  // namespace tandor::app

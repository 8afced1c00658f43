/*
 * Tests the Bridge end to end on a bare QCoreApplication. Each test builds a Fixture: a registry
 * holding the host commands plus test commands, a Dispatcher and a Bridge over it, and a Recorder
 * that turns every channelMessage and settled signal into one text line. A test calls invoke,
 * spins an event loop until the wanted number of settled signals has arrived, and then compares
 * the recorded lines. The cases cover channel messages arriving before the answer, a 20000-message
 * burst, refusals settled as JSON error strings, text that is not valid UTF-8, filter text and
 * save names made from titles.
 */
#include "core/app/host/bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "core/app/opener_policy.h"

namespace tandor::host {
namespace {

using app::json;

// Every test shares one QCoreApplication, created on first use; argc and argv are static because
// Qt requires them to stay valid for the application's whole life.
QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "host_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// The handler sends three object messages and then one pre-serialized text message on onEvent
// before returning "done", so the expected order is n=1, n=2, n=3, the text, then settled.
app::Command streaming(const std::string& name, app::Mode mode) {
  return {name,
          {{"onEvent", app::ArgType::kChannel}},
          mode,
          [](const app::Args& args, app::CommandEnv&) -> Result<json> {
            for (int i = 1; i <= 3; ++i) TRY_VOID(args.channel("onEvent").send(json{{"n", i}}));
            // A message that is already JSON text goes on as it is.
            TRY_VOID(args.channel("onEvent").send_text(R"({ "t": "ở" })"));
            return json("done");
          }};
}

// Records every signal of the bridge as one line, in emission order.
struct Recorder {
  // The lambdas capture this, so the Recorder must stay at the same address for as long as the
  // bridge can emit.
  explicit Recorder(Bridge& bridge) {
    QObject::connect(&bridge, &Bridge::channelMessage, [this](int id, const QString& text) {
      lines.push_back("message " + std::to_string(id) + " " + text.toStdString());
    });
    // Each settled line also bumps the counter that wait_for_settled polls; the payload is written
    // as it arrives, so an error shows up as a quoted JSON string.
    QObject::connect(&bridge, &Bridge::settled, [this](int id, bool ok, const QString& payload) {
      lines.push_back("settled " + std::to_string(id) + (ok ? " ok " : " error ") +
                      payload.toStdString());
      ++settled;
    });
  }
  // A local event loop delivers the queued signals: a 1 ms timer quits once count answers have
  // come, and a 5 s single-shot quits regardless, so a missing answer fails the comparison instead
  // of hanging the test.
  void wait_for_settled(int count) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (settled >= count) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  std::vector<std::string> lines;
  int settled = 0;
};

// Members are built in declaration order: the registry first, then the dispatcher that uses it,
// then the bridge, and the recorder last so it is connected before any invoke; qt_app() runs in
// the body, after all of them.
struct Fixture {
  Fixture() {
    qt_app();
    // Tests go on adding commands (burst, echo_title) after the dispatcher exists and expect them
    // to be found, so the dispatcher must see later additions to this registry.
    registry.add(streaming("stream_async", app::Mode::kAsync));
    registry.add(streaming("stream_sync", app::Mode::kSync));
  }
  // The host commands are declared before the bridge supplies their handlers.
  app::CommandRegistry registry = [] {
    app::CommandRegistry table;
    app::register_host_commands(table);
    return table;
  }();
  app::Ctx ctx;
  platform::Services services;
  app::Dispatcher dispatcher{registry, ctx, services};
  // The checked opener refuses the file: URL in the refusal cases with a text naming http, https
  // and mailto, so no system opener is ever reached.
  Bridge bridge{dispatcher, app::make_checked_opener(platform::make_system_opener())};
  Recorder recorder{bridge};
};

// The same streaming command runs once as async and once as sync, each in a fresh Fixture, and
// both must give identical lines; the send_text message keeps its inner spaces, which shows it is
// passed on without being re-serialized.
TEST(HostBridge, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  for (const char* name : {"stream_async", "stream_sync"}) {
    Fixture f;
    f.bridge.invoke(7, QString::fromLatin1(name), QStringLiteral(R"({"onEvent":{"channel":3}})"));
    f.recorder.wait_for_settled(1);
    EXPECT_EQ(f.recorder.lines,
              (std::vector<std::string>{"message 3 {\"n\":1}", "message 3 {\"n\":2}",
                                        "message 3 {\"n\":3}", "message 3 { \"t\": \"ở\" }",
                                        "settled 7 ok \"done\""}))
        << name;
  }
}

// All 20000 messages from an async handler must arrive with none dropped or reordered, and settled
// must come last, so the log must hold exactly kMessages + 1 = 20001 lines.
TEST(HostBridge, AFastStreamArrivesWholeAndInOrder) {
  Fixture f;
  constexpr int kMessages = 20000;
  f.registry.add({"burst",
                  {{"onEvent", app::ArgType::kChannel}},
                  app::Mode::kAsync,
                  [](const app::Args& args, app::CommandEnv&) -> Result<json> {
                    for (int i = 0; i < kMessages; ++i)
                      TRY_VOID(args.channel("onEvent").send_text(std::to_string(i)));
                    return json(nullptr);
                  }});
  f.bridge.invoke(1, QStringLiteral("burst"), QStringLiteral(R"({"onEvent":{"channel":2}})"));
  f.recorder.wait_for_settled(1);
  // ASSERT stops the test before the loop indexes past a short log.
  ASSERT_EQ(f.recorder.lines.size(), kMessages + 1U);
  for (int i = 0; i < kMessages; ++i)
    ASSERT_EQ(f.recorder.lines[static_cast<std::size_t>(i)], "message 2 " + std::to_string(i));
  EXPECT_EQ(f.recorder.lines.back(), "settled 1 ok null");
}

// Each case uses a fresh Fixture and expects a single settled error line and no messages. The
// cases are an unknown command, a missing channel, unparsable JSON, missing or mistyped
// host-command arguments, a refused URL, and bad dialog options that are all rejected before any
// dialog opens.
TEST(HostBridge, RefusalsSettleWithTheErrorTextAsJsonString) {
  struct Case {
    QString name;
    QString args;
    std::string expected;
  };
  const Case cases[] = {
      {QStringLiteral("khong_co"), QStringLiteral("{}"),
       "settled 1 error \"Không có lệnh khong_co\""},
      {QStringLiteral("stream_async"), QStringLiteral("{}"),
       "settled 1 error \"Lệnh stream_async thiếu tham số onEvent\""},
      {QStringLiteral("stream_async"), QStringLiteral("{oops"),
       "settled 1 error \"Tham số của lệnh stream_async không phải JSON hợp lệ (parse error at "
       "line 1, column 2: syntax error while parsing object key - invalid literal; last read: "
       "'{o'; expected string literal)\""},
      {QStringLiteral("host_confirm"), QStringLiteral(R"({"title":"x"})"),
       "settled 1 error \"Lệnh host_confirm thiếu tham số message\""},
      {QStringLiteral("host_open_url"), QStringLiteral(R"({"url":5})"),
       "settled 1 error \"Tham số url của lệnh host_open_url phải là một chuỗi\""},
      {QStringLiteral("host_open_url"), QStringLiteral(R"({"url":"file:///etc/passwd"})"),
       "settled 1 error \"Chỉ mở được địa chỉ web (http, https) hoặc thư (mailto): "
       "file:///etc/passwd\""},
      // Both file dialogs refuse what they cannot show before a dialog opens.
      {QStringLiteral("host_open_dialog"), QStringLiteral(R"({"dark":"yes"})"),
       "settled 1 error \"Tham số dark của lệnh host_open_dialog phải là true hoặc false\""},
      {QStringLiteral("host_open_dialog"), QStringLiteral(R"({"multiple":1})"),
       "settled 1 error \"Tham số multiple của lệnh host_open_dialog phải là true hoặc false\""},
      {QStringLiteral("host_save_dialog"), QStringLiteral(R"({"dark":1})"),
       "settled 1 error \"Tham số dark của lệnh host_save_dialog phải là true hoặc false\""},
      {QStringLiteral("host_save_dialog"), QStringLiteral(R"({"filters":5})"),
       "settled 1 error \"Tham số filters của hộp chọn tệp phải là một danh sách\""},
      {QStringLiteral("host_open_dialog"), QStringLiteral(R"({"filters":[{"name":"x"}]})"),
       "settled 1 error \"Bộ lọc của hộp chọn tệp phải có name (chuỗi) và extensions (danh sách "
       "chuỗi): {\\\"name\\\":\\\"x\\\"}\""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.bridge.invoke(1, c.name, c.args);
    f.recorder.wait_for_settled(1);
    EXPECT_EQ(f.recorder.lines, std::vector<std::string>{c.expected}) << c.name.toStdString();
  }
}

// Texts of the core quote bytes of files and replies as they are: the bridge must write them, and
// must read arguments as the page sends them, without ending the program.
TEST(HostBridge, TextsThatAreNotUtf8AndHostileArgumentsSettle) {
  Fixture f;
  // echo_title returns its text argument unchanged, so the answer shows exactly how the bridge
  // decoded what the page sent.
  f.registry.add({"echo_title",
                  {{"title", app::ArgType::kText}},
                  app::Mode::kAsync,
                  [](const app::Args& args, app::CommandEnv&) -> Result<json> {
                    return json(args.text("title"));
                  }});
  // cut_error, cut_value and cut_event each put an incomplete UTF-8 sequence into an error, a
  // value and a channel message; each must come out with that sequence replaced by one U+FFFD (EF
  // BF BD) rather than ending the program.
  f.registry.add({"cut_error", {}, app::Mode::kAsync, [](const app::Args&, app::CommandEnv&) {
                    return Result<json>(fail("last read: '\xC3'"));
                  }});
  f.registry.add({"cut_value", {}, app::Mode::kSync, [](const app::Args&, app::CommandEnv&) {
                    return Result<json>(json{{"name", "t\xC3"}});
                  }});
  f.registry.add({"cut_event",
                  {{"onEvent", app::ArgType::kChannel}},
                  app::Mode::kAsync,
                  [](const app::Args& args, app::CommandEnv&) -> Result<json> {
                    TRY_VOID(args.channel("onEvent").send(json("\xE1\xBB")));
                    return json(nullptr);
                  }});
  // 100000 opening brackets go past the parser's nesting limit, so call 5 must settle with a parse
  // error at depth 512.
  const std::string deep(100000, '[');
  f.bridge.invoke(1, QStringLiteral("cut_error"), QStringLiteral("{}"));
  f.bridge.invoke(2, QStringLiteral("cut_value"), QStringLiteral("{}"));
  f.bridge.invoke(3, QStringLiteral("cut_event"), QStringLiteral(R"({"onEvent":{"channel":9}})"));
  // A lone high surrogate in the JSON text becomes U+FFFD in the echoed title.
  f.bridge.invoke(4, QStringLiteral("echo_title"), QStringLiteral(R"({"title":"Vui \ud83d"})"));
  f.bridge.invoke(5, QStringLiteral("echo_title"), QString::fromStdString(deep));
  f.recorder.wait_for_settled(5);
  // Calls of mixed sync and async modes settle in no fixed order, so the lines are sorted before
  // comparing: "message" sorts before "settled", and the single-digit ids put the settled lines in
  // order 1 to 5.
  std::sort(f.recorder.lines.begin(), f.recorder.lines.end());
  EXPECT_EQ(f.recorder.lines,
            (std::vector<std::string>{
                "message 9 \"\xEF\xBF\xBD\"",
                "settled 1 error \"last read: '\xEF\xBF\xBD'\"",
                "settled 2 ok {\"name\":\"t\xEF\xBF\xBD\"}",
                "settled 3 ok null",
                "settled 4 ok \"Vui \xEF\xBF\xBD\"",
                "settled 5 error \"Tham số của lệnh echo_title không phải JSON hợp lệ (nesting "
                "deeper than 512 levels at line 1, column 513)\"",
            }));
}

// A null filters value gives an empty list, and each entry becomes "name (*.ext ...)". An
// extension holding filter syntax such as a space, * or ) is refused, as is an entry without
// extensions or a filters value that is not an array.
TEST(HostBridge, FileDialogFilters) {
  struct Case {
    json filters;
    bool ok;
    QStringList expected;
  };
  const Case cases[] = {
      {json(nullptr), true, {}},
      {json::parse(
           R"([{"name":"Tài liệu","extensions":["pdf","docx"]},{"name":"Ảnh","extensions":["png"]}])"),
       true,
       {QStringLiteral("Tài liệu (*.pdf *.docx)"), QStringLiteral("Ảnh (*.png)")}},
      {json::parse(R"([{"name":"x","extensions":["txt *"]}])"), false, {}},
      {json::parse(R"j([{"name":"x","extensions":["a)"]}])j"), false, {}},
      {json::parse(R"([{"name":"x"}])"), false, {}},
      {json::parse(R"({"name":"x"})"), false, {}},
  };
  for (const auto& c : cases) {
    auto result = dialog_filters(c.filters);
    ASSERT_EQ(result.ok(), c.ok) << c.filters.dump();
    // Failing cases check only ok(), since their error text is not compared here.
    if (c.ok) {
      EXPECT_EQ(*result, c.expected) << c.filters.dump();
    }
  }
}

// Forbidden and control characters become spaces that collapse into one, and outer whitespace is
// trimmed. "..", "///", an empty title and a title of invisible controls only all fall back to the
// default name. The joiners inside the family emoji are kept, while the bidi, zero-width, mark and
// BOM controls around it are dropped.
TEST(HostBridge, SaveDialogNamesComeFromTitles) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("Báo cáo quý 4"), QStringLiteral("Báo cáo quý 4")},
      {QStringLiteral("a/b\\c:d*e?f\"g<h>i|j"), QStringLiteral("a b c d e f g h i j")},
      {QStringLiteral("  hai\ndòng\t "), QStringLiteral("hai dòng")},
      {QStringLiteral(".."), QStringLiteral("Hội thoại")},
      {QStringLiteral("///"), QStringLiteral("Hội thoại")},
      // Invisible controls that would make the name read otherwise than it is are left out.
      {QString::fromUtf8("báo-cáo\u202excod.exe"), QStringLiteral("báo-cáoxcod.exe")},
      {QString::fromUtf8("\u2066a\u200bb\u2069\u200e\ufeff 👨‍👩‍👧"),
       QString::fromUtf8("ab 👨‍👩‍👧")},
      {QString::fromUtf8("\u202e\u00ad"), QStringLiteral("Hội thoại")},
      {QString::fromUtf8("a\u0085b\u007fc"), QStringLiteral("a b c")},
      {QString(), QStringLiteral("Hội thoại")},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(safe_file_name(title), expected) << title.toStdString();
  }
}

}  // namespace
}  // namespace tandor::host

// yxprop-host as a module developer runs it: scripts with errors stop at the line that is wrong
// and exit 2 after shutting the module down, failed checks exit 1 and let the script go on, the
// prompt says what is wrong and goes on, and the module is found as documented.
#include <gtest/gtest.h>

#include <sstream>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness/child_process.h"

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// The program is built beside the module: <build>/lib/libyxprop.so and <build>/bin/yxprop-host,
// or both in <build>/bin on Windows.
fs::path ProgramPath() {
  // Going up twice from the module gives the build directory in both layouts:
  // <build>/lib/libyxprop.so and a DLL in <build>/bin both lead to <build>, and from there to
  // bin/yxprop-host.
  const fs::path module(YXPROP_MODULE_PATH);
  fs::path program = module.parent_path().parent_path() / "bin" / "yxprop-host";
  // The += appends to the file name itself; /= would add a further path component.
  if (module.extension() == ".dll") program += ".exe";
  return program;
}

using ProgramRun = yxharness::ChildRun;

// Runs the program with `arguments`, standard input from `input`, with `environment`
// ("NAME=VALUE") on top of this process's.
ProgramRun RunProgram(const Arguments& arguments, const std::string& input = "",
                      const std::vector<std::string>& environment = {}) {
  return yxharness::RunChildProcess(ProgramPath(), arguments, input, environment);
}

class YxpropHostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops here when the program has not been built, so that the tests do not all fail later with
    // less telling messages.
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
    // The random number keeps tests that run at the same time in separate processes from sharing a
    // directory, which each of them deletes at its end.
    dir_ = fs::temp_directory_path() / ("yxprop_host_test_" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the program reads it.
    std::ofstream(path) << text;
    return path.string();
  }

  // Writes the text as case.yxs and runs it, which is why expected messages begin with that name.
  // Times are left out so that the output can be compared as text.
  ProgramRun RunScript(const std::string& text, const Arguments& extra = {}) {
    const std::string script = Write("case.yxs", text);
    Arguments arguments{"--no-time", "--module", YXPROP_MODULE_PATH};
    // The extra options go before the script, which stays the last argument.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(script);
    return RunProgram(arguments);
  }

  fs::path dir_;
};

bool Has(const std::string& output, const std::string& part) {
  return output.find(part) != std::string::npos;
}

TEST_F(YxpropHostProgramTest, ScriptErrorsNameTheLineStopTheScriptAndShutTheModuleDown) {
  struct Case {
    const char* name;
    std::string script;  // its line 1 starts the module
    std::string message;
  } const cases[] = {
      {"unknown command", "startup\nnote fine\nfrobnicate now\nnote after\n",
       "case.yxs:3: unknown command 'frobnicate'"},
      {"wrong argument", "startup\nGetAclValue interval_time lots\nnote after\n",
       "case.yxs:2: 'lots' is not a buffer size"},
      {"missing argument", "startup\nSetTo\nnote after\n", "case.yxs:2: name the task"},
      {"missing file", "startup\nacl file nothere.xml\nnote after\n",
       "case.yxs:2: cannot read"},
      {"malformed XML", "startup\nacl xml <yx><acl></yx>\nnote after\n",
       "case.yxs:2: malformed XML: line 1, column"},
      {"malformed stanza", "startup\ndeliver 24 inner <ad xmlns='yx:ad'>\nnote after\n",
       "case.yxs:2: malformed XML"},
      {"unclosed quote", "startup\nnote ok\nexpect log line=\"ACL\nnote after\n",
       "case.yxs:3: a quoted text is not closed"},
      {"unknown task", "startup\nSend t9\nnote after\n", "case.yxs:2: no task is named 't9'"},
      {"task id not known", "startup\ndeliver 24 inner <x xmlns='a' id='{id:t1}'/>\nnote after\n",
       "case.yxs:2: task 't1' has no IQ id yet"},
      {"line after a continued command",
       "startup\nacl xml <yx>\\\n<acl/></yx>\nbogus\nnote after\n", "case.yxs:4: unknown command"},
      {"operation before startup", "GetAclValue x\nnote after\n",
       "case.yxs:1: the module is not started"},
      {"spawn of a session command", "startup\nspawn L1 shutdown\nnote after\n",
       "case.yxs:2: 'shutdown' runs only on the session's thread"},
      {"thread name of the module's", "startup\nspawn worker Reserved\nnote after\n",
       "case.yxs:2: 'worker' names a thread of its own"},
      {"join of an unknown thread", "startup\njoin L9\nnote after\n",
       "case.yxs:2: no host thread is named 'L9'"},
      {"reaction that cannot run elsewhere",
       "startup\nCreateIQTask t1\nreact t1 2 wait ms 5\nnote after\n",
       "case.yxs:3: 'wait' runs only on the session's thread"},
      {"fault that cannot be made", "startup\nfail moon\nnote after\n",
       "case.yxs:2: 'moon' cannot be made to fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RunScript(c.script);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // Joining an empty name to the directory adds the trailing separator, so the expected text is
    // the script's full path, followed by its line and the message.
    EXPECT_TRUE(Has(run.output, "error: " + (dir_ / "").string() + c.message)) << run.output;
    // "note after" prints as "# after", so its absence shows that nothing ran past the wrong line.
    EXPECT_FALSE(Has(run.output, "# after")) << run.output;
    // One row deliberately uses the module before startup; there is nothing to shut down there, so
    // no stop record is asked for.
    if (c.script.rfind("startup", 0) == 0) {
      EXPECT_TRUE(Has(run.output, "harness.Stopped result=0")) << run.output;
    }
  }
}

TEST_F(YxpropHostProgramTest, FailedChecksAreReportedAndTheScriptGoesOnToExitOne) {
  struct Case {
    const char* name;
    std::string check;
    std::string report;
  } const cases[] = {
      {"result", "expect result 5", "case.yxs:4: expect failed: the result was -1"},
      {"output", "expect output yes", "expect failed: the output was none"},
      {"effect that is missing", "expect channel.SendQuery",
       "expect failed: found 0 matching effect(s)"},
      {"effect that should be missing", "expect no channel.SendKindQuery",
       "expect failed: found 1 matching effect(s); of that kind: channel.SendKindQuery"},
      {"count", "expect 2 channel.SendKindQuery kind=23", "found 1 matching effect(s)"},
      {"field", "expect channel.SendKindQuery kind=24", "found 0 matching effect(s)"},
      {"wait", "wait listener t1", "wait failed: no listener.OnIQTaskEvent task=t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = RunScript("startup\nserver send SendKindQuery refuse\nSendKind23Query\n" +
                              c.check + "\nnote after\n");
    // A failed check gives 1 and a script error 2, so whoever runs the program can tell the two
    // apart.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, c.report)) << run.output;
    EXPECT_TRUE(Has(run.output, "# after")) << run.output;
    EXPECT_TRUE(Has(run.output, "harness.Stopped result=0")) << run.output;
  }
}

TEST_F(YxpropHostProgramTest, PassingChecksExitZeroAndEachCommandShowsItsOwnEffects) {
  // A check looks at the effects of the latest command only: after QueryAdvertisement, "expect no
  // channel.SendKindQuery" passes although the command before it made exactly that call.
  const ProgramRun run = RunScript(
      "startup\n"
      "SendKind23Query\n"
      "expect result 0\n"
      "expect 1 channel.SendKindQuery kind=23 type=get text1=null\n"
      "expect channel.SendKindQuery id~=yxq\n"
      "QueryAdvertisement\n"
      "expect no channel.SendKindQuery\n"
      "expect channel.SendElementQuery element=ad\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The effect has to stand directly below the echo of the command that caused it.
  EXPECT_TRUE(Has(run.output, "> SendKind23Query\nchannel.SendKindQuery channel=1 kind=23"))
      << run.output;
  // The session ends with the module running: it is shut down.
  EXPECT_TRUE(Has(run.output, "harness.Stopped result=0")) << run.output;
}

TEST_F(YxpropHostProgramTest, FilesAreReadBesideTheScript) {
  // The script names this file without a directory, and the program is not started in dir_, so it
  // is found only if names are taken relative to the script.
  Write("doc.xml", "<yx><acl><interval_time>60</interval_time></acl></yx>");
  // The wait comes before the read so that the new values are in place; the 60 expected at the end
  // can then only be checked against the refreshed data.
  const ProgramRun run = RunScript(
      "startup\nacl file doc.xml\nwait refresh\nGetAclValue interval_time\nexpect output 60\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(YxpropHostProgramTest, ThePromptSaysWhatIsWrongAndGoesOn) {
  // The commands come through standard input, whose lines are counted like those of a script: the
  // unknown word is prompt:2 and the bad size prompt:3.
  const ProgramRun run = RunProgram({"--no-time", "-i", "--module", YXPROP_MODULE_PATH},
                             "startup\nfrobnicate\nGetAclValue x y\nSendKind23Query\n");
  // Errors at the prompt do not change the exit code, whereas in a script the same mistakes give
  // 2.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "error: prompt:2: unknown command 'frobnicate'")) << run.output;
  EXPECT_TRUE(Has(run.output, "error: prompt:3: 'y' is not a buffer size")) << run.output;
  EXPECT_TRUE(Has(run.output, "channel.SendKindQuery")) << run.output;
  // End of input ends the session; the module is shut down.
  EXPECT_TRUE(Has(run.output, "harness.Stopped result=0")) << run.output;
}

TEST_F(YxpropHostProgramTest, ThePromptTakesContinuedLinesAndDoesNotRepeatThem) {
  const ProgramRun run = RunProgram({"--no-time", "-i", "--module", YXPROP_MODULE_PATH},
                                    "startup\nacl xml <yx><acl>\\\n<a>1</a></acl></yx>\n"
                                    "GetAclValue a\nexpect output 1\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The break between the continued lines stays in the payload and is printed as the two
  // characters \n, so the record still takes up one line.
  EXPECT_TRUE(Has(run.output, "payload=\"<yx><acl>\\n<a>1</a></acl></yx>\"")) << run.output;
  EXPECT_TRUE(Has(run.output, "= ok")) << run.output;
  // A script run echoes each command after "> "; at the prompt the user has just typed it, so no
  // echo may appear.
  EXPECT_FALSE(Has(run.output, "\n> GetAclValue")) << run.output;
}

// Narrow texts in the code page print as the \xNN escapes a script writes for them, also when
// some of their bytes happen to form UTF-8 (0xdc 0xb2), and the check written that way passes.
TEST_F(YxpropHostProgramTest, TextsInTheCodePagePrintAsEscapes) {
  // The value is two characters of three UTF-8 bytes each, and in CP936 they take two bytes each:
  // d7 dc and b2 bf. The pair dc b2 lies across the boundary between them, so reading it as one
  // UTF-8 character would be wrong.
  const ProgramRun run = RunScript(
      "codepage CP936\nstartup\nprofile corp=\xe6\x80\xbb\xe9\x83\xa8\nQueryKnowledgeBase\n"
      "expect channel.SendQuery attributes=\"{cid=\\xd7\\xdc\\xb2\\xbf,type=e}\"\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "attributes=\"{cid=\\xd7\\xdc\\xb2\\xbf,type=e}\"")) << run.output;
  // The UTF-8 text of the profile line stays as it is.
  EXPECT_TRUE(Has(run.output, "corp=\"\xe6\x80\xbb\xe9\x83\xa8\"")) << run.output;
}

TEST_F(YxpropHostProgramTest, CommandLineAndModulePath) {
  struct Case {
    const char* name;
    // The last three rows set YXPROP_MODULE themselves, so that a value inherited from the
    // developer's shell cannot decide which module is picked.
    std::vector<std::string> environment;
    Arguments arguments;
    int exitCode;
    std::string output;
  } const cases[] = {
      {"help", {}, {"--help"}, 0, "usage: yxprop-host"},
      {"unknown option", {}, {"--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {"missing script", {}, {"--module", YXPROP_MODULE_PATH, "/nonexistent/day.yxs"}, 2,
       "cannot read '/nonexistent/day.yxs': no such file"},
      {"two scripts", {}, {"a.yxs", "b.yxs"}, 2, "one script at a time"},
      {"module that is not there", {}, {"--module", "/nonexistent/libyxprop.so"}, 2,
       "cannot load the module '/nonexistent/libyxprop.so'"},
      {"module from the environment", {"YXPROP_MODULE=/nonexistent/env.so"}, {}, 2,
       "cannot load the module '/nonexistent/env.so'"},
      {"--module wins over the environment", {"YXPROP_MODULE=/nonexistent/env.so"},
       {"--module", "/nonexistent/option.so"}, 2, "'/nonexistent/option.so'"},
      {"the module beside the program", {"YXPROP_MODULE="}, {"--print-session"}, 0,
       "startup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls RunProgram and not RunScript, which would add its own --module and script and so hide
    // the choice under test.
    const ProgramRun run = RunProgram(c.arguments, "", c.environment);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_TRUE(Has(run.output, c.output)) << run.output;
  }
}

TEST_F(YxpropHostProgramTest, TheBuiltInSessionRunsTheModulesDayToItsEnd) {
  // With no script the program runs its built-in session, and the module comes from the
  // environment because no --module is given.
  const ProgramRun run =
      RunProgram({"--no-time"}, "", {std::string("YXPROP_MODULE=") + YXPROP_MODULE_PATH});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(Has(run.output, "\n! ")) << run.output;
  // One effect or more from different areas, log, events, contact data, tasks and shutdown, to
  // show that the session got through all of them. Their order is not checked.
  for (const char* effect : {"log source=WriteLog line=\"ACL Update done\"",
                             "core.SendEvent event=130", "core.FireEvent event=127",
                             "op.node.value path=addons/kbs", "data.SetInfo",
                             "listener.OnIQTaskEvent task=version code=2",
                             "op.CheckAccessToken", "harness.Stopped result=0"}) {
    EXPECT_TRUE(Has(run.output, effect)) << effect;
  }
}

// A host thread's command that goes wrong is a script error at its join; one still inside the
// module when the session ends is reported, woken by the shutdown, and the program ends.
TEST_F(YxpropHostProgramTest, HostThreadsReportTheirErrorsAtJoinAndNeverOutliveTheSession) {
  const ProgramRun failing =
      RunScript("startup\nspawn L1 Send t9\njoin L1\nnote after\n");
  EXPECT_EQ(failing.exitCode, 2) << failing.output;
  EXPECT_TRUE(Has(failing.output, "case.yxs:3: host thread L1: ")) << failing.output;
  EXPECT_TRUE(Has(failing.output, "case.yxs:2: no task is named 't9'")) << failing.output;

  // The server never answers, so the lookup stays blocked inside the module. Waiting for net.Send
  // on L1 makes sure it has got that far before the script ends; otherwise the thread might not
  // have started the call yet.
  const ProgramRun waiting = RunScript(
      "startup\nserver resources never\nspawn L1 LookupResource bob@example.com\n"
      "wait net.Send on=L1\n");
  // A thread still busy at the end is reported but does not count as a failure.
  EXPECT_EQ(waiting.exitCode, 0) << waiting.output;
  EXPECT_TRUE(Has(waiting.output,
                  "host.StillRunning thread=L1 command=\"LookupResource bob@example.com\""))
      << waiting.output;
  // The blocked call returns with -1 during the shutdown, which lets its thread finish.
  EXPECT_TRUE(Has(waiting.output, "[L1] op.LookupResource jid=bob@example.com result=-1"))
      << waiting.output;
  EXPECT_TRUE(Has(waiting.output, "harness.Unload")) << waiting.output;
}

// --json: every line one object with time, thread, area, call and fields, the session's own
// lines as area "session"; texts of another code page keep their \xNN form.
TEST_F(YxpropHostProgramTest, JsonOutputIsOneObjectPerLine) {
  // The last check is meant to fail, since the delivery's result is -1 and not 5: it produces the
  // "fail" line looked for below and the exit code 1.
  const ProgramRun run = RunScript(
      "codepage CP936\nstartup\nprofile corp=\xe6\x80\xbb\xe9\x83\xa8\nQueryKnowledgeBase\n"
      "deliver 24 inner <x xmlns='urn:x'/>\nexpect result 5\n",
      {"--json"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("{\"time\":", 0), 0u) << line;
    // Two closing braces, one for the fields and one for the line's object, so nothing may follow
    // the fields.
    EXPECT_EQ(line.substr(line.size() - 2), "}}") << line;
    EXPECT_TRUE(Has(line, ",\"thread\":\"")) << line;
    EXPECT_TRUE(Has(line, ",\"area\":\"")) << line;
    EXPECT_TRUE(Has(line, ",\"fields\":{")) << line;
  }
  // With no output at all the loop would check nothing and pass, so a minimum number of lines is
  // required.
  EXPECT_GT(count, 10);
  // Numbers are written as JSON strings and a missing value as a bare null. The backslash of an
  // \xNN form is doubled by JSON, and doubled again in this source, hence the four in the
  // attributes row.
  for (const char* part :
       {"\"thread\":\"main\",\"area\":\"session\",\"call\":\"command\","
        "\"fields\":{\"text\":\"QueryKnowledgeBase\"}}",
        "\"thread\":\"channel\",\"area\":\"channel\",\"call\":\"OnQueryInfo\","
        "\"fields\":{\"channel\":\"1\",\"delivery\":\"1\",\"type\":\"24\",\"result\":\"-1\"}}",
        "\"area\":\"channel\",\"call\":\"SendQuery\",\"fields\":{\"channel\":\"1\",\"to\":null,",
        "\"attributes\":\"{cid=\\\\xd7\\\\xdc\\\\xb2\\\\xbf,type=e}\"",
        "\"area\":\"session\",\"call\":\"fail\""}) {
    EXPECT_TRUE(Has(run.output, part)) << part << "\n" << run.output;
  }
}

}  // namespace

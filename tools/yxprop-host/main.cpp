// yxprop-host: loads the built module into the harness, plays the host and the server, and runs
// a session (the built-in one, a script, or commands typed at a prompt), printing one line per
// observable effect.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "harness/process_info.h"
#include "harness/xmpp_account.h"
#include "tools/yxprop-host/builtin_session.h"
#include "tools/yxprop-host/line_reader.h"
#include "tools/yxprop-host/script_lines.h"
#include "tools/yxprop-host/server_session.h"
#include "tools/yxprop-host/session.h"

namespace {

using yxhosttool::Session;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an expectation failed or a wait timed out
// Callers can tell a broken script from a failed check by this code: main returns it for a script
// error even when expectations had failed before it.
constexpr int kExitError = 2;   // bad arguments, a script error, the module could not be loaded

// A raw string, printed verbatim for --help. Nothing is parsed from it, so an option added to
// ParseOptions has to be written here by hand as well.
const char kUsage[] = R"(usage: yxprop-host [options] [SCRIPT]

Loads libyxprop.so into a stand-in host, plays the host and the server, and runs a session:
the built-in one (the module's day) when no SCRIPT is given, else SCRIPT ('-': standard input).
Every effect prints as one line: "<ms> <area>.<call> name=value ...".

options:
  -i, --interactive   a prompt (after SCRIPT, when one is given); 'help' lists the commands
  --module PATH       the module to load (else $YXPROP_MODULE, else ../lib/libyxprop.so
                      beside this program)
  --no-time           leaves out the milliseconds column
  --json              every line as one JSON object (time, thread, area, call, fields)
  --print-session     prints the built-in session's script and exits
  --server HOST:PORT  the query channel signs in to this XMPP server on loopback (with --jid and
                      --password; --resource names the place, else yxprop-<pid>); the built-in
                      session is then the day against that server (scripts/e2e-server.sh
                      starts the bundled one; it blocks, so use a second terminal). 'server ...'
                      commands play the scripted server only and are left out there; signout
                      and signin end the session and begin a new one
  -h, --help          this text

exit status: 0 all went well; 1 an expect or wait failed; 2 a script error (unknown command,
wrong argument, missing file, malformed XML), bad options, or no module.

commands (see docs/yxprop-host.md):
  startup [nullcore] | shutdown | unavailable NAME | available NAME | profile KEY=VALUE...
  codepage NAME | clock +S|-S|reset|freeze|thaw | event ID [P1 [P2]] | contact JID
  GetContactResource JID | LookupResource JID | SendCommand A B C | Reserved [N]
  GetAclValue KEY [SIZE] | GetCorpValue KEY [SIZE] | GetPropNode PATH [nullout] | GetPropList ...
  SendKind23Query | QueryKnowledgeBase | QueryAdvertisement
  IssueAccessToken USER HOLDER | CheckAccessToken USER HOLDER [TOKEN] | RevokeAccessToken ...
  CreateIQTask T|nullout | SetListener T | SetTo T JID | SetReplyTo T ID JID
  SetQuery T TYPE XMLNS [K=V...] [extra K=V...] | Send T | HasResult T | GetResult T | Finish T
  acl xml TEXT|file PATH|null | deliver TYPE xml|inner|file|raw|null ... | deliver 3 JID RESJID...
  server answer XMLNS [type=N] [delay=MS] xml|inner|file ... | server silent XMLNS
  server resources answer [delay=MS]|never|JID RESJID... | server send OP accept|refuse|N
  expect result N|output TEXT|output-length N | expect [no|N] KIND [FIELD=VALUE...]
  spawn NAME COMMAND... | join NAME [MS] | react T CODE COMMAND...|off
  fail wake-event|thread worker|thread refresh|alloc N|off [off] | expect threads [ROLE] N
  wait refresh|listener T [CODE]|KIND [FIELD=VALUE...]|ms N | note TEXT | help | quit
One command a line; '#' starts a comment; a line ending in '\' goes on on the next one.
)";

// Filled by ParseOptions and read by main. Once ParseOptions has succeeded, modulePath is settled,
// and with --server given, account holds the checked host and port besides the sign-in words.
struct Options {
  std::string script;  // "" for the built-in session
  bool interactive = false;
  bool showTime = true;
  bool printSession = false;
  bool json = false;
  std::string modulePath;
  std::string server;  // "" for the scripted server
  yxharness::XmppAccount account;
};

// The value after an option (`--name VALUE` or `--name=VALUE`); false when it is not this option.
bool OptionValue(int argc, char** argv, int* i, const std::string& name, std::string* value,
                 bool* missing) {
  // The index moves on only for the two-word form, where the value is a word of its own. A missing
  // value also returns true, with the missing flag set: the word was recognised, so the caller
  // must test the flag before it uses the value.
  const std::string arg = argv[*i];
  // rfind with position 0 is a prefix test. "--jid=a@b" asked for "--jid" gives "a@b"; "--jid="
  // gives an empty value and does not count as missing.
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  if (arg != name) return false;
  // The option is the last word. The index stays where it is, since there is nothing to consume.
  if (*i + 1 >= argc) {
    *missing = true;
    return true;
  }
  *value = argv[++*i];
  return true;
}

// The real server's options belong together.
bool CheckServerOptions(Options* options) {
  if (options->server.empty()) {
    // Without --server the account must carry neither a JID nor a password; this is the ordinary
    // case of the scripted server.
    if (options->account.jid.empty() && options->account.password.empty()) return true;
    std::cerr << "yxprop-host: --jid and --password go with --server\n";
    return false;
  }
  const std::optional<yxharness::ServerAddress> address =
      yxharness::ParseServerAddress(options->server);
  if (!address) {
    std::cerr << "yxprop-host: --server wants HOST:PORT, not '" << options->server << "'\n";
    return false;
  }
  // Checked on the parsed host, before anything is copied into the account, so a refused address
  // never gets that far.
  if (!yxharness::IsLoopbackHost(address->host)) {
    std::cerr << "yxprop-host: --server signs in with a plain-text password; only a loopback "
                 "address (127.0.0.1, ::1, localhost) is accepted\n";
    return false;
  }
  if (options->account.jid.find('@') == std::string::npos || options->account.password.empty()) {
    std::cerr << "yxprop-host: --server needs --jid USER@DOMAIN and --password\n";
    return false;
  }
  // The account receives its address only after every check has passed; main later hands this same
  // account to the harness.
  options->account.host = address->host;
  options->account.port = address->port;
  return true;
}

// The module beside the program: ../lib, or the install's library folder.
std::string DefaultModulePath(const char* argv0) {
  // Given to absolute and exists so that they report through it instead of throwing. It is not
  // read afterwards: a candidate whose check fails counts as not there.
  std::error_code error;
  std::filesystem::path program = yxharness::ExecutablePath();
  // When the platform gives no path for the executable, argv[0] is resolved against the current
  // directory instead.
  if (program.empty()) program = std::filesystem::absolute(argv0, error);
  const std::filesystem::path dir = program.parent_path();
  // The order matters, since the first existing file wins. For a program in /opt/y/bin the first
  // candidate normalises to a file in /opt/y/lib.
  const std::vector<std::filesystem::path> candidates = {
      dir / ".." / "lib" / YXPROP_MODULE_FILE_NAME,
      dir / ".." / YXPROP_HOST_LIBDIR / YXPROP_MODULE_FILE_NAME,
      dir / YXPROP_MODULE_FILE_NAME,  // Windows: DLLs live beside the program
  };
  for (const std::filesystem::path& candidate : candidates) {
    // The program's own path is free of links, so the lexical form names the same file
    // (weakly_canonical here upsets LeakSanitizer's exit check in the sanitizer builds).
    if (std::filesystem::exists(candidate, error)) {
      return candidate.lexically_normal().string();
    }
  }
  // No candidate exists. The first one is returned all the same, so that the load error in main
  // can name a concrete path.
  return candidates.front().lexically_normal().string();
}

// False with a message printed when the arguments are wrong.
bool ParseOptions(int argc, char** argv, Options* options, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help only sets a flag and the loop goes on: a wrong word after it still makes the parse
    // fail, and main then exits with kExitError without printing the usage.
    if (arg == "-h" || arg == "--help") {
      *help = true;
    } else if (arg == "-i" || arg == "--interactive") {
      options->interactive = true;
    } else if (arg == "--no-time") {
      options->showTime = false;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--print-session") {
      options->printSession = true;
    } else if (arg == "--module") {
      if (i + 1 >= argc) {
        std::cerr << "yxprop-host: --module needs a path\n";
        return false;
      }
      options->modulePath = argv[++i];
    } else if (arg.rfind("--module=", 0) == 0) {
      // 9 is the length of "--module=".
      options->modulePath = arg.substr(9);
    } else if (bool missing = false;
               OptionValue(argc, argv, &i, "--server", &options->server, &missing) ||
               OptionValue(argc, argv, &i, "--jid", &options->account.jid, &missing) ||
               OptionValue(argc, argv, &i, "--password", &options->account.password, &missing) ||
               OptionValue(argc, argv, &i, "--resource", &options->account.resource, &missing)) {
      // The chain of calls above stops at the first option that matches, so at most one value is
      // stored for a word. With a missing value the index has not moved, and arg still names the
      // option at fault.
      if (missing) {
        std::cerr << "yxprop-host: " << arg << " needs a value\n";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "yxprop-host: unknown option '" << arg << "' (--help)\n";
      return false;
    } else if (options->script.empty()) {
      // A lone "-" also arrives here, because the unknown-option test wants more than one
      // character; ReadScript takes it as standard input.
      options->script = arg;
    } else {
      std::cerr << "yxprop-host: one script at a time ('" << arg << "' is one too many)\n";
      return false;
    }
  }
  // Done after the loop because the server options may come in any order.
  if (!CheckServerOptions(options)) return false;
  if (options->modulePath.empty()) {
    // An explicit --module goes before the environment, and the environment before the search
    // beside the program. A variable that is set but empty counts as unset.
    const char* fromEnvironment = std::getenv("YXPROP_MODULE");
    options->modulePath = fromEnvironment != nullptr && *fromEnvironment != '\0'
                              ? std::string(fromEnvironment)
                              : DefaultModulePath(argv[0]);
  }
  return true;
}

// Runs every line; false at the first line that cannot be run (a quit ends early but well).
bool RunScript(Session& session, const std::string& name, std::string_view text, bool* quit) {
  for (const yxhosttool::ScriptLine& line : yxhosttool::ScriptLines(text)) {
    // The first argument says where the command stands, for example "built-in:12".
    const Session::Outcome outcome =
        session.Run(name + ":" + std::to_string(line.number), line.text);
    // Failed expectations do not stop the script here; main asks the session for their number at
    // the end.
    if (outcome == Session::Outcome::kError) return false;
    if (outcome == Session::Outcome::kQuit) {
      *quit = true;
      return true;
    }
  }
  return true;
}

// The script's text; false with a message printed when it cannot be read.
bool ReadScript(Session& session, const std::string& path, std::string* text) {
  // Stream-buffer iterators read to the end of input and keep white space and line ends, which the
  // split into lines needs.
  if (path == "-") {
    *text = std::string(std::istreambuf_iterator<char>(std::cin), {});
    return true;
  }
  // An empty string means the file was read.
  const std::string error = session.ReadTextFile(path, text);
  if (error.empty()) return true;
  std::cout << "error: " << error << "\n";
  return false;
}

void RunPrompt(Session& session) {
  std::unique_ptr<yxhosttool::LineReader> reader = yxhosttool::MakePromptReader();
  std::cout << "# yxprop-host: 'help' lists the commands, 'quit' ends the session\n";
  // What is typed already stands on the screen, so echoing is off while the prompt runs and is put
  // back before main finishes the session.
  session.SetEcho(false);
  std::string line;
  bool ended = true;
  // Counts commands, not typed lines: one continued over three lines takes a single number.
  for (int number = 1; reader->Read("yxprop> ", &line); ++number) {
    // A line that ends with a backslash goes on on the next one, as in a script.
    std::string more;
    // The backslash becomes a newline and the next line is appended, so "a\", "b\", "c" run as one
    // command of three lines. If input ends in the middle, the command runs with its last
    // backslash still in place.
    while (!line.empty() && line.back() == '\\' && reader->Read("   ...> ", &more)) {
      line.back() = '\n';
      line += more;
    }
    // An error at the prompt is said and the session goes on.
    if (session.Run("prompt:" + std::to_string(number), line) == Session::Outcome::kQuit) {
      ended = false;
      break;
    }
  }
  // At the end of input the cursor stands after the prompt.
  if (ended) std::cout << "\n";
  session.SetEcho(true);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) return kExitError;
  if (help) {
    std::cout << kUsage;
    return kExitOk;
  }
  // Handled before a Session exists, so printing needs no module to load.
  if (options.printSession) {
    std::cout << (options.server.empty() ? std::string(yxhosttool::BuiltinSession())
                                         : yxhosttool::BuiltinServerSession(options.account.jid));
    return kExitOk;
  }
  Session session(std::cout, yxhosttool::SessionOptions{options.showTime, options.json});
  std::string error;
  if (!session.Load(options.modulePath, &error)) {
    std::cout << "error: cannot load the module '" << options.modulePath << "': " << error << "\n";
    return kExitError;
  }
  // Must come before the first command runs, so that a startup in the script already meets the
  // chosen server.
  if (!options.server.empty()) session.Harness().UseXmppServer(options.account);
  // Stays true when only -i is given: neither branch below runs, and the prompt opens directly.
  bool ok = true;
  bool quit = false;
  if (!options.script.empty()) {
    std::string text;
    ok = ReadScript(session, options.script, &text);
    // Standard input has no folder to take as the base. "scripts/day.txt" gives "scripts", and a
    // bare file name gives an empty base.
    if (ok && options.script != "-") {
      session.SetBaseDir(std::filesystem::path(options.script).parent_path().string());
    }
    if (ok) ok = RunScript(session, options.script, text, &quit);
  } else if (!options.interactive) {
    // A text made for this call lives until the statement ends, which outlasts the view RunScript
    // holds of it.
    ok = options.server.empty()
             ? RunScript(session, "built-in", yxhosttool::BuiltinSession(), &quit)
             : RunScript(session, "built-in", yxhosttool::BuiltinServerSession(options.account.jid),
                         &quit);
  }
  // A script that failed an expectation still leads to the prompt; one that stopped on an error or
  // a quit does not.
  if (options.interactive && ok && !quit) RunPrompt(session);
  // Runs after a script error too, and before the failures are counted for the exit status.
  session.Finish();
  if (!ok) return kExitError;
  return session.Failures() > 0 ? kExitFailed : kExitOk;
}

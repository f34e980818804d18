#include "app/sim.h"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/key_script.h"
#include "app/machine_file.h"
#include "app/screen_dump.h"
#include "flow/kestrivo.h"
#include "machine/ide/channel.h"
#include "machine/machine.h"
#include "machine/run_entry.h"
#include "terminal/console.h"
#include "terminal/terminal.h"

namespace kestrivo::app {
namespace {

namespace fs = std::filesystem;
using machine::Outcome;

constexpr char kUsage[] =
    "usage: kestrivo-sim [--machine FILE] [--dir DIR] [--speed X | --instant] [--keys SCRIPT] "
    "[--screens DIR|-] [--] [program arguments]";

std::string read_file(const std::string &name, const char *what) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw UsageError(std::string(what) + ": cannot read " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double parse_speed(const std::string &text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v > 0) || v > 1e6)
    throw UsageError("--speed: '" + text + "' is not a positive number");
  return v;
}

struct Run {
  Outcome outcome = Outcome::running;
  int status = 0;
  std::string message;
};

// The program's command line: KESTRIVO and the arguments after the options.
struct ProgramArgs {
  std::vector<std::string> args;
  std::vector<char *> argv;
  explicit ProgramArgs(const SimOptions &options) : args{"KESTRIVO"} {
    args.insert(args.end(), options.program_args.begin(), options.program_args.end());
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  int argc() const { return int(args.size()); }
};

Run run_of(const machine::Machine &m) {
  return Run{m.outcome(), m.exit_status(), m.end_message()};
}

int status_of(const Run &run) {
  switch (run.outcome) {
    case Outcome::exited: return run.status;
    case Outcome::idle_forever: return kSimIdle;
    case Outcome::no_more_keys: return kSimNoMoreKeys;
    case Outcome::rebooted: return kSimReboot;
    case Outcome::break_terminated: return kSimBreak;
    case Outcome::fault: return kSimFault;
    default: return kSimHostError;
  }
}

void say_how_it_ended(const Run &run, int status) {
  switch (run.outcome) {
    case Outcome::exited:
      fprintf(stderr, "kestrivo-sim: the program exited with status %d\n", status);
      break;
    case Outcome::idle_forever:
      fprintf(stderr, "kestrivo-sim: the program reached its last screen (status %d)\n", status);
      break;
    default:
      fprintf(stderr, "kestrivo-sim: %s (status %d)\n", run.message.c_str(), status);
      break;
  }
}

}  // namespace

SimOptions parse_sim_args(int argc, char **argv) {
  SimOptions o;
  bool speed_given = false;
  int i = 1;
  auto value = [&](const std::string &opt, std::string &arg) -> std::string {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) return arg.substr(eq + 1);
    if (i + 1 >= argc) throw UsageError(opt + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;  // the program's own arguments
    const std::string opt = arg.substr(0, arg.find('='));
    if (opt == "--machine") {
      o.machine_file = value(opt, arg);
    } else if (opt == "--dir") {
      o.dir = value(opt, arg);
    } else if (opt == "--speed") {
      o.speed = parse_speed(value(opt, arg));
      speed_given = true;
    } else if (opt == "--instant" && arg == opt) {
      o.instant = true;
    } else if (opt == "--keys") {
      std::string script = value(opt, arg);
      if (!script.empty() && script[0] == '@')
        script = strip_script_comments(read_file(script.substr(1), "--keys"));
      o.keys = script;
    } else if (opt == "--screens") {
      o.screens = value(opt, arg);
      if (o.screens->empty()) throw UsageError("--screens needs a folder or -");
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  for (; i < argc; ++i) o.program_args.push_back(argv[i]);
  if (o.instant && speed_given) throw UsageError("--speed and --instant exclude each other");
  if (o.instant && !o.keys)
    throw UsageError("--instant needs --keys: on the terminal the PC's clock is real (use --speed)");
  std::error_code ec;
  if (!fs::is_directory(o.dir, ec)) throw UsageError("--dir: no folder " + o.dir.string());
  return o;
}

int sim_main(int argc, char **argv) {
  SimOptions options;
  SimPc pc;
  std::vector<ScriptKey> script;
  std::unique_ptr<ScreenDumper> dumper;
  try {
    options = parse_sim_args(argc, argv);
    pc = options.machine_file ? load_machine_file(*options.machine_file) : demo_pc();
    if (options.keys) script = parse_key_script(*options.keys);
    if (!options.keys && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)))
      throw UsageError("no terminal: give --keys to run without one");
    if (options.screens) dumper = std::make_unique<ScreenDumper>(*options.screens, stdout);
  } catch (const UsageError &e) {
    fprintf(stderr, "kestrivo-sim: %s\n", e.what());
    return kSimUsage;
  } catch (const std::exception &e) {  // the machine file, the script, the screens folder
    fprintf(stderr, "kestrivo-sim: %s\n", e.what());
    return kSimUsage;
  }

  machine::MachineOptions mo;
  mo.mono = pc.mono;
  mo.dos_major = pc.dos_major;
  mo.desqview = pc.desqview;
  mo.windows = pc.windows;
  mo.dir = options.dir;
  mo.real_clock = !options.instant;
  mo.speed = options.speed;
  machine::Machine m(mo);
  for (const auto &channel : pc.ide.channels)
    m.add_port_device(std::make_shared<machine::ide::Channel>(m.clock(), m, channel));
  for (const ScriptKey &k : script) m.press_at(k.at_us, k.key);
  if (dumper) m.set_wait_observer([&] { dumper->dump(m.screen(), m.now_us()); });

  Run run;
  int status;
  ProgramArgs program(options);
  if (options.keys) {
    terminal::Console signal_rules(m);  // as on the terminal, without one
    signal_rules.run(KestrivoMain, program.argc(), program.argv.data());
    run = run_of(m);
    status = status_of(run);
    if (signal_rules.stop() == terminal::Console::Stop::signal) {
      run.message = "ended by signal " + std::to_string(signal_rules.stop_signal());
      status = 128 + signal_rules.stop_signal();
    }
  } else {
    using terminal::Console;
    std::unique_ptr<terminal::Terminal> term;
    try {
      term = std::make_unique<terminal::Terminal>(terminal::TerminalOptions{
          STDIN_FILENO, STDOUT_FILENO, "", pc.mono,
          " KESTRIVO on a simulated PC    Ctrl-] switches the PC off"});
    } catch (const std::exception &e) {
      fprintf(stderr, "kestrivo-sim: %s\n", e.what());
      return kSimUsage;
    }
    Console console(m, *term, terminal::ConsoleOptions{
        options.speed, true, " The PC idles at its last screen.    Ctrl-] switches it off"});
    console.run(KestrivoMain, program.argc(), program.argv.data());
    run = run_of(m);
    status = status_of(run);
    if (console.stop() == Console::Stop::power_off && run.outcome != Outcome::idle_forever) {
      run.message = "switched off";
      status = kSimSwitchedOff;
    }
    if (console.stop() == Console::Stop::signal) {
      run.message = "ended by signal " + std::to_string(console.stop_signal());
      status = 128 + console.stop_signal();
      run.outcome = Outcome::killed;
    }
    term.reset();  // the terminal is the user's again
  }
  if (dumper) dumper->dump(m.screen(), m.now_us());
  const std::string out = m.stdout_text();
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  say_how_it_ended(run, status);
  return status;
}

}  // namespace kestrivo::app

// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/sim.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/host_io.h"
#include "app/key_script.h"
#include "app/machine_file.h"
#include "app/screen_dump.h"
#include "app/version.h"
#include "flow/kestrivo.h"
#include "machine/ide/channel.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "machine/run_entry.h"
#include "terminal/console.h"
#include "terminal/terminal.h"
#include "ui/wincode.h"

namespace kestrivo::app {
namespace {

namespace fs = std::filesystem;
using machine::Outcome;

constexpr char kHelp[] =
    "usage: kestrivo-sim [--machine FILE] [--dir DIR] [--speed X | --instant]\n"
    "                    [--keys SCRIPT] [--screens DIR|-] [--] [program arguments]\n"
    "\n"
    "KESTRIVO on a simulated PC: on the terminal, or headless with --keys.\n"
    "\n"
    "  --machine FILE   the PC as a TOML file (default: a disk, a CD-RW drive at 2)\n"
    "  --dir DIR        the program's current folder (default: the current folder)\n"
    "  --speed X        the PC's clock runs X times faster than real time\n"
    "  --instant        nothing sleeps: time passes as the program waits (--keys)\n"
    "  --keys SCRIPT    type from a script, not the terminal (@FILE: from FILE)\n"
    "  --screens DIR|-  write the screen at each key wait into DIR (0001.txt ...)\n"
    "                   or on standard output\n"
    "  --help, --version\n"
    "  program arguments: pXXX iXX, the tertiary channel's port and interrupt\n"
    "\n"
    "On the terminal Ctrl-] switches the PC off.\n"
    "\n"
    "Exit status:\n";

// The status list is printed from kSimStatuses, so a new row there shows up here by itself. The
// signal row holds only the base of a range and is therefore written as 128+N.
void print_help(FILE *out) {
  fputs(kHelp, out);
  for (const SimStatus &s : kSimStatuses) {
    if (s.code == kSimSignalBase)
      fprintf(out, "  128+N  %s\n", s.meaning);
    else
      fprintf(out, "  %-5d  %s\n", s.code, s.meaning);
  }
}

double parse_speed(const std::string &text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end test refuses trailing text such as "2x". Writing !(v > 0) instead of v <= 0 also
  // refuses NaN, for which each comparison is false, and the upper bound refuses infinity.
  if (ec != std::errc() || end != text.data() + text.size() || !(v > 0) || v > 1e6)
    throw UsageError("--speed: '" + quote_value(text) + "' is not a positive number");
  return v;
}

// Each drive that programmed its flash into a file must have it there: the
// drive says why it could not write it, and the simulator reads it back.
// Returns the message for the first one that does not, or nothing.
std::optional<std::string> flash_file_failure(
    const std::vector<std::shared_ptr<machine::ide::Channel>> &channels) {
  for (size_t c = 0; c < channels.size(); ++c) {
    // Positions count two to a channel: channel 1, device 0 is position 1 * 2 + 0 = 2, the
    // numbering used in the messages.
    for (int pos = 0; pos < 2; ++pos) {
      machine::ide::CdrwDrive *drive = channels[c]->cdrw(pos);
      // Without a CD-RW drive here, or with one that never programmed its flash, there is nothing
      // to compare. The same goes for a drive with no flash file configured, below.
      if (!drive || drive->flash_count() == 0) continue;
      const fs::path &file = channels[c]->config().device[size_t(pos)].flash_file;
      if (file.empty()) continue;
      const std::vector<uint8_t> &flash = drive->flash();
      // The drive's own error wins; the file is read back only when the drive reported none.
      std::string why = drive->flash_file_error();
      if (why.empty()) {
        const int fd = open_regular_file(file.c_str(), &why);
        if (fd < 0) {
          why = "it cannot be read back: " + why;
        } else {
          std::vector<uint8_t> text(flash.size() + 1);  // one more: a longer file differs
          size_t got = 0;
          // read() may deliver less than asked, so it is repeated until the buffer is full. End of
          // file or an error ends the loop as well, and a short count then fails the comparison
          // below.
          for (ssize_t n; got < text.size() && (n = read(fd, text.data() + got, text.size() - got)) > 0;)
            got += size_t(n);
          close(fd);
          if (got != flash.size() || memcmp(text.data(), flash.data(), flash.size()) != 0)
            why = "it does not hold what the drive programmed";
        }
      }
      if (!why.empty())
        return "the drive at position " + std::to_string(c * 2 + size_t(pos)) +
               " could not write its flash file " + file.string() + " (" + why + ")";
    }
  }
  return std::nullopt;
}

// How the run ended, first as the machine tells it and then amended by sim_main() for a signal, a
// switch-off or a failed dump. The message is printed only for outcomes other than exited and
// idle_forever.
struct Run {
  Outcome outcome = Outcome::running;
  int status = 0;
  std::string message;
};

// The program's command line: KESTRIVO and the arguments after the options.
struct ProgramArgs {
  // argv points into the strings that args owns. The pointers are taken after the last insertion,
  // because growing the vector would move the strings; args must not change afterwards, and the
  // object has to outlive the run.
  std::vector<std::string> args;
  std::vector<char *> argv;
  explicit ProgramArgs(const SimOptions &options) : args{"KESTRIVO"} {
    args.insert(args.end(), options.program_args.begin(), options.program_args.end());
    for (auto &a : args) argv.push_back(a.data());
    // The closing null follows the C convention argv[argc] == nullptr; argc() counts args and so
    // leaves it out.
    argv.push_back(nullptr);
  }
  int argc() const { return int(args.size()); }
};

Run run_of(const machine::Machine &m) {
  return Run{m.run().outcome(), m.run().exit_status(), m.run().end_message()};
}

// Only a program that exited passes on its own status. Outcomes without a case, such as killed,
// give kSimHostError, which sim_main() replaces where it knows the cause: a signal, Ctrl-] or a
// failed screen dump.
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

const char *meaning_of(int status) {
  for (const SimStatus &s : kSimStatuses)
    if (s.code == status) return s.meaning;
  return "";
}

// How the run ended, with its own status; and the simulator's verdict on
// the drives where there is one, which takes the place of that status.
void say_how_it_ended(const Run &run, int status, int verdict) {
  std::string line;
  switch (run.outcome) {
    case Outcome::exited:
      line = "the program exited with status " + std::to_string(status);
      break;
    case Outcome::idle_forever:
      line = "the program reached its last screen (status " + std::to_string(status) + ")";
      break;
    default:
      line = run.message + " (status " + std::to_string(status) + ")";
      break;
  }
  if (verdict)
    line += "; the simulator's verdict: status " + std::to_string(verdict) + ", " + meaning_of(verdict);
  fprintf(stderr, "kestrivo-sim: %s\n", line.c_str());
}

}  // namespace

// Every protocol slip of the program that the drives saw, one line each
// (the first few, then how many more). A run cut short may leave a data
// phase open, a command it was in the middle of: only a run that ended by
// itself is judged on that.
//
// A drive that took every download block it was sent (its last command did
// not end in CHECK CONDITION) and programmed nothing, on a run the program
// called complete: the user was told the update completed. A run the
// program called failed (a block only half taken) said the truth, one
// switched off in the middle said nothing, and a drive still programming
// has not finished, not programmed nothing.
DriveVerdict judge_drives(const std::vector<std::shared_ptr<machine::ide::Channel>> &channels,
                          bool cut_short, const std::string &completion) {
  DriveVerdict v;
  if (completion == UpdateCompleteString) {
    for (size_t c = 0; c < channels.size(); ++c) {
      for (int pos = 0; pos < 2; ++pos) {
        machine::ide::CdrwDrive *drive = channels[c]->cdrw(pos);
        if (!drive || drive->download_block_numbers().empty() || drive->flash_count() > 0 ||
            drive->programming() || (drive->status() & machine::ide::ST_ERR))
          continue;
        const uint32_t flash_size = channels[c]->config().device[size_t(pos)].flash_size;
        v.lines.push_back("the drive at position " + std::to_string(c * 2 + size_t(pos)) +
                          " was sent an image but programmed nothing (" +
                          std::to_string(drive->download_block_numbers().size()) +
                          " download blocks taken" +
                          (flash_size ? ", its flash is " + std::to_string(flash_size) + " bytes" : "") +
                          ")");
        v.status = kSimNothingProgrammed;
      }
    }
  }
  constexpr size_t kShown = 10;
  size_t n = 0;
  for (size_t c = 0; c < channels.size(); ++c) {
    if (!cut_short) channels[c]->check_end_of_run();
    for (const machine::ide::Violation &s : channels[c]->violations()) {
      if (n++ >= kShown) continue;
      char at[32];
      snprintf(at, sizeof at, "%.6f s", double(s.at_us) / 1e6);
      v.lines.push_back("protocol slip of the program at position " +
                        std::to_string(c * 2 + size_t(s.device)) + ", " + at + ": " +
                        machine::ide::slip_name(s.slip) + ": " + s.what);
    }
  }
  if (n > kShown) v.lines.push_back(std::to_string(n - kShown) + " more protocol slips");
  if (n) v.status = kSimProtocolSlips;
  return v;
}

// Options are read up to "--" or up to the first argument that does not begin with two dashes, and
// the rest goes to the program untouched: "--speed 2 p170 i15" gives speed 2 and the program
// arguments p170 and i15. Checks that involve several options wait until all have been read, so
// their order on the command line does not matter.
SimOptions parse_sim_args(int argc, char **argv) {
  SimOptions o;
  bool speed_given = false;
  int i = 1;
  // Accepts both spellings. "--speed=2" yields the text after the first '=' and leaves i alone;
  // "--speed 2" advances i to the value, so the loop's own ++i then steps past it.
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
    if (arg == "--help" || arg == "--version") {
      (arg == "--help" ? o.help : o.version) = true;
      // Returns at once, so later arguments are not looked at and the checks at the end do not
      // apply.
      return o;
    }
    if (opt == "--machine") {
      o.machine_file = value(opt, arg);
    } else if (opt == "--dir") {
      o.dir = value(opt, arg);
    } else if (opt == "--speed") {
      o.speed = parse_speed(value(opt, arg));
      speed_given = true;
    } else if (opt == "--instant" && arg == opt) {
      // Takes no value: "--instant=1" does not match here and ends as an unknown option.
      o.instant = true;
    } else if (opt == "--keys") {
      std::string script = value(opt, arg);
      if (!script.empty() && script[0] == '@') {
        try {
          // Comments are stripped only from a script read from a file; one given on the command
          // line is kept as typed.
          script = strip_script_comments(read_regular_file(script.substr(1), kMaxKeyScriptBytes));
        } catch (const HostFileError &e) {
          // Turned into a UsageError so that the message names the option and sim_main() returns
          // kSimUsage.
          throw UsageError(std::string("--keys: ") + e.what());
        }
      }
      o.keys = script;
    } else if (opt == "--screens") {
      o.screens = value(opt, arg);
      if (o.screens->empty()) throw UsageError("--screens needs a folder or -");
    } else {
      throw UsageError("unknown option " + quote_value(arg) + " (see --help)");
    }
  }
  for (; i < argc; ++i) o.program_args.push_back(argv[i]);
  // Tested through speed_given and not through the value, so that "--speed 1 --instant" is refused
  // too although 1 is the default.
  if (o.instant && speed_given) throw UsageError("--speed and --instant exclude each other");
  if (o.instant && !o.keys)
    throw UsageError("--instant needs --keys: on the terminal the PC's clock is real (use --speed)");
  // With an error code passed in, a failed lookup returns false instead of throwing, and ends in
  // the same message as a missing folder.
  std::error_code ec;
  if (!fs::is_directory(o.dir, ec)) throw UsageError("--dir: no folder " + quote_value(o.dir.string()));
  return o;
}

int sim_main(int argc, char **argv) {
  SimOptions options;
  SimPc pc;
  std::vector<ScriptKey> script;
  std::unique_ptr<ScreenDumper> dumper;
  try {
    options = parse_sim_args(argc, argv);
    if (options.help || options.version) {
      if (options.help)
        print_help(stdout);
      else
        printf("kestrivo-sim %s\n", kToolsVersion);
      if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
      fprintf(stderr, "kestrivo-sim: cannot write to standard output: %s\n", strerror(errno));
      return kSimUsage;
    }
    pc = options.machine_file ? load_machine_file(*options.machine_file) : demo_pc();
    if (options.keys) script = parse_key_script(*options.keys);
    if (!options.keys && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)))
      throw UsageError("no terminal: give --keys to run without one");
    if (options.screens) dumper = std::make_unique<ScreenDumper>(*options.screens, stdout);
  } catch (const UsageError &e) {
    fprintf(stderr, "kestrivo-sim: %s\n", e.what());
    return kSimUsage;
  } catch (const ScreensError &e) {
    fprintf(stderr, "kestrivo-sim: %s\n", e.what());
    return kSimScreensFailed;
  } catch (const std::exception &e) {  // the machine file, the script
    fprintf(stderr, "kestrivo-sim: %s\n", e.what());
    return kSimUsage;
  }

  machine::MachineOptions mo;
  mo.mono = pc.mono;
  mo.dos_major = pc.dos_major;
  mo.dos_minor = pc.dos_minor;
  mo.desqview = pc.desqview;
  mo.windows = pc.windows;
  mo.dir = options.dir;
  mo.real_clock = !options.instant;
  mo.speed = options.speed;
  machine::Machine m(mo);
  // As in the suite: an interrupt where the program has no handler is a
  // slip too.
  const std::vector<std::shared_ptr<machine::ide::Channel>> channels =
      machine::ide::attach_ide(m, pc.ide).channels;
  for (const ScriptKey &k : script) m.press_at(k.at_us, k.key);
  // A dump that cannot be written ends the run: the screens asked for would
  // be missing.
  std::optional<std::string> screens_failure;
  auto dump = [&] {
    if (!dumper || screens_failure) return;
    try {
      dumper->dump(m.screen(), m.now_us());
    } catch (const ScreensError &e) {
      screens_failure = e.what();
    }
  };
  if (dumper)
    m.run().set_wait_observer([&] {
      dump();
      if (screens_failure && m.run().active()) m.stop_run(Outcome::killed, *screens_failure);
    });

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
  dump();
  const std::string out = m.dos().stdout_text();
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  if (screens_failure) {
    run.outcome = Outcome::killed;
    run.message = *screens_failure;
    status = kSimScreensFailed;
  }
  if (const auto failure = flash_file_failure(channels)) {
    fprintf(stderr, "kestrivo-sim: %s\n", failure->c_str());
    status = kSimFlashFileFailed;
  }
  // A signal held through the transfer or the countdown ends the run before
  // the completion screen: its first line, so that the drive's fate is told.
  if (run.message.rfind("ended by signal", 0) == 0 && !m.critical_outcome().empty())
    fprintf(stderr, "kestrivo-sim: %s\n", m.critical_outcome().c_str());
  // What the drives saw outweighs how the run ended: a rehearsal that
  // looked right must not pass with either.
  const bool cut_short = run.outcome == Outcome::running || run.outcome == Outcome::killed ||
                         run.outcome == Outcome::rebooted || status == kSimSwitchedOff;
  const DriveVerdict verdict = judge_drives(channels, cut_short, m.critical_outcome());
  for (const std::string &line : verdict.lines) fprintf(stderr, "kestrivo-sim: %s\n", line.c_str());
  say_how_it_ended(run, status, verdict.status);
  return verdict.status ? verdict.status : status;
}

}  // namespace kestrivo::app

// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/machine_file.h"

#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "app/host_io.h"

namespace kestrivo::app {
namespace {

namespace ide = machine::ide;

// Turns the TOML text of a machine file into a SimPc, refusing whatever it does not know.
// load_machine_file reads the file, parse_machine_file parses the TOML, and Reader::read walks the
// tables, with a helper for each. The helpers take a value only after its type and range have been
// checked, and the first fault ends the reading through fail. Every such fault reaches the caller
// as a MachineFileError naming the place. demo_pc builds a SimPc directly, without any file.
class Reader {
 public:
  Reader(std::string name, std::filesystem::path base) : name_(std::move(name)), base_(std::move(base)) {}

  // The message reads "NAME:LINE: KEY: REASON", for example "pc.toml:3: pc.display: must be a
  // string". The line is left out when the node is null or carries no position, and the key when
  // it is empty.
  [[noreturn]] void fail(const toml::node *where, const std::string &key, const std::string &what) const {
    std::ostringstream msg;
    msg << name_;
    if (where && where->source().begin.line) msg << ':' << where->source().begin.line;
    if (!key.empty()) msg << ": " << key;
    msg << ": " << what;
    throw MachineFileError(msg.str());
  }

  // Refuses the keys a table may not hold.
  void only(const toml::table &t, const std::string &table, std::initializer_list<const char *> keys) const {
    // A misspelt key would otherwise be ignored without a word and its default used. The key is
    // quoted because it is the file's own text and may be long or hold control codes.
    for (auto &&[k, v] : t) {
      bool known = false;
      for (const char *name : keys) known = known || k.str() == name;
      if (!known)
        fail(&v, table.empty() ? quote_value(k.str()) : table + "." + quote_value(k.str()), "unknown key");
    }
  }

  const toml::table &table(const toml::node &n, const std::string &key) const {
    if (!n.is_table()) fail(&n, key, "must be a table");
    return *n.as_table();
  }

  std::string string(const toml::node &n, const std::string &key, size_t max_len) const {
    if (!n.is_string()) fail(&n, key, "must be a string");
    const std::string s = n.as_string()->get();
    // The limit counts bytes. A character outside ASCII takes several, but such text is refused
    // below in any case.
    if (s.size() > max_len)
      fail(&n, key, "\"" + quote_value(s) + "\" is longer than " + std::to_string(max_len) + " characters");
    // A drive may report any ASCII byte, control codes too (the screen shows
    // them as glyphs); a zero would end the text early.
    for (unsigned char c : s)
      if (c == 0 || c > 0x7F) fail(&n, key, "must hold ASCII characters other than NUL only");
    return s;
  }

  // Both bounds are allowed values. The test is made on the full 64 bits, so callers may cast the
  // result to a narrower type without wrapping, provided their bounds fit that type.
  int64_t integer(const toml::node &n, const std::string &key, int64_t lo, int64_t hi) const {
    if (!n.is_integer()) fail(&n, key, "must be an integer");
    const int64_t v = n.as_integer()->get();
    if (v < lo || v > hi)
      fail(&n, key, std::to_string(v) + " is outside " + std::to_string(lo) + "-" + std::to_string(hi));
    return v;
  }

  bool boolean(const toml::node &n, const std::string &key) const {
    if (!n.is_boolean()) fail(&n, key, "must be true or false");
    return n.as_boolean()->get();
  }

  // The order of the steps is fixed, whatever the order in the file: the tertiary channel must
  // exist before a [[channel]] or [[drive]] may refer to it.
  SimPc read(const toml::table &root) const {
    only(root, "", {"pc", "tertiary", "channel", "drive"});
    SimPc pc;
    pc.ide.channels = {ide::primary_channel(), ide::secondary_channel()};
    if (const toml::node *n = root.get("pc")) read_pc(table(*n, "pc"), pc);
    if (const toml::node *n = root.get("tertiary")) read_tertiary(table(*n, "tertiary"), pc);
    if (const toml::node *n = root.get("channel")) {
      // Once this has passed, every element is a table, so as_table below cannot return null. A
      // single [channel] in place of [[channel]] is refused here.
      if (!n->is_array_of_tables()) fail(n, "channel", "must be tables [[channel]]");
      // Lives across the whole list, so that a second entry for the same channel is noticed.
      std::set<int> taken;
      for (const toml::node &c : *n->as_array()) read_channel(*c.as_table(), pc, taken);
    }
    if (const toml::node *n = root.get("drive")) {
      if (!n->is_array_of_tables()) fail(n, "drive", "must be tables [[drive]]");
      std::set<int> taken;
      for (const toml::node &d : *n->as_array()) read_drive(*d.as_table(), pc, taken);
    }
    return pc;
  }

 private:
  void read_pc(const toml::table &t, SimPc &pc) const {
    only(t, "pc", {"display", "dos_version", "desqview", "windows"});
    if (const toml::node *n = t.get("display")) {
      const std::string d = string(*n, "pc.display", 16);
      if (d != "color" && d != "mono") fail(n, "pc.display", "must be \"color\" or \"mono\"");
      // A display that is not given leaves SimPc's own default, as do the other keys of this
      // table.
      pc.mono = d == "mono";
    }
    if (const toml::node *n = t.get("dos_version")) read_dos_version(*n, pc);
    if (const toml::node *n = t.get("desqview")) pc.desqview = boolean(*n, "pc.desqview");
    if (const toml::node *n = t.get("windows")) pc.windows = boolean(*n, "pc.windows");
  }

  // "6.22" (major and minor, as DOS 30h reports them: "5.0" is 5 and 0,
  // "3.3" is 3 and 30) or a plain major number, with minor 0.
  void read_dos_version(const toml::node &n, SimPc &pc) const {
    const char *key = "pc.dos_version";
    if (n.is_integer()) {
      pc.dos_major = uint8_t(integer(n, key, 1, 255));
      pc.dos_minor = 0;
      return;
    }
    // An unquoted 6.22 is a float in TOML, neither an integer nor a string, and is refused here.
    if (!n.is_string()) fail(&n, key, "must be a version such as \"6.22\" or a major number");
    const std::string v = n.as_string()->get();
    const size_t dot = v.find('.');
    auto digits = [](const std::string &t) {
      return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string major = v.substr(0, dot);
    const std::string minor = dot == std::string::npos ? "" : v.substr(dot + 1);
    // The size limits also keep stoi within range, so it cannot throw. A quoted "6" is refused for
    // want of a dot, and "6.2.2" because its minor part, "2.2", is not all digits.
    if (dot == std::string::npos || !digits(major) || major.size() > 3 || !digits(minor) || minor.size() > 2)
      fail(&n, key, "\"" + quote_value(v) + "\" is not a version such as \"6.22\"");
    const int m = std::stoi(major);
    if (m < 1 || m > 255) fail(&n, key, "major version " + major + " is outside 1-255");
    pc.dos_major = uint8_t(m);
    // One digit counts as tenths, two are taken as they stand: "3.3" gives 30, "3.03" gives 3.
    pc.dos_minor = uint8_t(minor.size() == 1 ? std::stoi(minor) * 10 : std::stoi(minor));
  }

  void read_tertiary(const toml::table &t, SimPc &pc) const {
    only(t, "tertiary", {"base", "irq"});
    // These hold when a key is missing, so an empty [tertiary] table is enough to add the channel.
    uint16_t base = 0x168;
    int irq = 10;
    // The control block lies 200h above the base: both must be ports.
    if (const toml::node *n = t.get("base")) base = uint16_t(integer(*n, "tertiary.base", 0, 0xFFFF - 0x207));
    if (const toml::node *n = t.get("irq")) irq = int(integer(*n, "tertiary.irq", 0, 15));
    // Appended after the primary and secondary, it becomes index 2, the number by which channels
    // and drives refer to it.
    pc.ide.channels.push_back(ide::tertiary_channel(base, irq));
  }

  // The bus of one channel: what floats, and who answers for an absent slave.
  void read_channel(const toml::table &t, SimPc &pc, std::set<int> &taken) const {
    only(t, "channel", {"channel", "bus", "absent_slave"});
    const toml::node *number = t.get("channel");
    if (!number) fail(&t, "channel", "needs a channel (0 primary, 1 secondary, 2 tertiary)");
    const int index = int(integer(*number, "channel.channel", 0, 2));
    if (!taken.insert(index).second)
      fail(number, "channel.channel", "channel " + std::to_string(index) + " is given twice");
    // Indexes 0 and 1 are there from the start, so only 2 can fail here.
    if (size_t(index) >= pc.ide.channels.size())
      fail(number, "channel.channel", "channel 2 needs a [tertiary] table");
    // A reference: the channel is changed in place, and a key that is not given keeps the value
    // the channel was made with.
    ide::ChannelConfig &c = pc.ide.channels[size_t(index)];
    if (const toml::node *n = t.get("bus")) {
      const int64_t v = integer(*n, "channel.bus", 0, 0xFF);
      if (v != 0xFF && v != 0x7F && v != 0x00) fail(n, "channel.bus", "must be 0xFF, 0x7F or 0x00");
      c.bus_value = uint8_t(v);
    }
    if (const toml::node *n = t.get("absent_slave")) {
      const std::string a = string(*n, "channel.absent_slave", 16);
      if (a == "shadow") c.absent_slave = ide::AbsentSlave::shadow;
      else if (a == "device0") c.absent_slave = ide::AbsentSlave::device0;
      else if (a == "floats") c.absent_slave = ide::AbsentSlave::floats;
      else fail(n, "channel.absent_slave", "must be \"shadow\", \"device0\" or \"floats\"");
    }
  }

  // Builds the drive in a local DriveConfig and puts it in its place only at the end, once each
  // key has passed.
  void read_drive(const toml::table &t, SimPc &pc, std::set<int> &taken) const {
    only(t, "drive", {"position", "type", "vendor", "product", "revision", "new_revision", "flash",
                      "program_seconds", "fault", "flash_size", "drq", "power_on_ms", "reset_ms",
                      "command_us", "packet_us", "block_us"});
    const toml::node *pos = t.get("position");
    if (!pos) fail(&t, "drive", "needs a position (0-5)");
    const int position = int(integer(*pos, "drive.position", 0, 5));
    if (!taken.insert(position).second)
      fail(pos, "drive.position", "position " + std::to_string(position) + " is given twice");
    // Two positions to a channel, so 4 and 5 lie on the third, which only [tertiary] adds.
    if (position >= 4 && pc.ide.channels.size() < 3)
      fail(pos, "drive.position", "positions 4 and 5 need a [tertiary] table");

    const toml::node *type = t.get("type");
    if (!type) fail(&t, "drive", "needs a type (\"cdrw\" or \"disk\")");
    const std::string kind = string(*type, "drive.type", 8);
    if (kind != "cdrw" && kind != "disk") fail(type, "drive.type", "must be \"cdrw\" or \"disk\"");

    ide::DriveConfig d;
    d.kind = kind == "cdrw" ? ide::Kind::cdrw : ide::Kind::ata_disk;
    if (const toml::node *n = t.get("vendor")) d.vendor = string(*n, "drive.vendor", 8);
    if (const toml::node *n = t.get("product")) d.product = string(*n, "drive.product", 16);
    if (const toml::node *n = t.get("revision")) d.revision = string(*n, "drive.revision", 4);
    // Has to follow the reading of the revision and come before that of new_revision, which may
    // replace it.
    d.new_revision = d.revision;  // unchanged unless given
    for (const char *cdrw_only :
         {"new_revision", "flash", "program_seconds", "flash_size", "drq", "packet_us"})
      if (kind != "cdrw" && t.get(cdrw_only))
        fail(t.get(cdrw_only), std::string("drive.") + cdrw_only, "applies to a \"cdrw\" drive only");
    if (const toml::node *n = t.get("new_revision")) d.new_revision = string(*n, "drive.new_revision", 4);
    if (const toml::node *n = t.get("flash")) {
      if (!n->is_string() || n->as_string()->get().empty()) fail(n, "drive.flash", "must be a file name");
      std::filesystem::path p = n->as_string()->get();
      // A relative name starts from base_, the machine file's folder when it was loaded from disk,
      // so it does not depend on where the tool is started.
      d.flash_file = p.is_absolute() ? p : base_ / p;
    }
    if (const toml::node *n = t.get("program_seconds"))
      d.timing.programming_us = uint64_t(integer(*n, "drive.program_seconds", 0, 3600)) * 1000000;
    if (const toml::node *n = t.get("flash_size")) {
      // The upper bound is 2147467264, the last multiple of 16384 below 2^31, so the value fits
      // both uint32_t and a signed 32-bit length.
      const int64_t v = integer(*n, "drive.flash_size", 16384, int64_t(131071) * 16384);
      if (v % 16384) fail(n, "drive.flash_size", "must be a multiple of 16384");
      d.flash_size = uint32_t(v);
    }
    if (const toml::node *n = t.get("drq")) {
      const std::string q = string(*n, "drive.drq", 16);
      if (q == "microprocessor") d.drq = ide::DrqType::microprocessor;
      else if (q == "interrupt") d.drq = ide::DrqType::interrupt;
      else if (q == "accelerated") d.drq = ide::DrqType::accelerated;
      else fail(n, "drive.drq", "must be \"microprocessor\", \"interrupt\" or \"accelerated\"");
    }
    // Latencies; the protocol's own limits bound what a drive may take.
    if (const toml::node *n = t.get("power_on_ms"))
      d.timing.power_on_us = uint64_t(integer(*n, "drive.power_on_ms", 0, 31000)) * 1000;
    if (const toml::node *n = t.get("reset_ms"))
      d.timing.reset_us = uint64_t(integer(*n, "drive.reset_ms", 0, 31000)) * 1000;
    if (const toml::node *n = t.get("command_us"))
      d.timing.command_us = uint64_t(integer(*n, "drive.command_us", 0, 10'000'000));
    if (const toml::node *n = t.get("packet_us"))
      d.timing.packet_us = uint64_t(integer(*n, "drive.packet_us", 0, 10'000'000));
    if (const toml::node *n = t.get("block_us"))
      d.timing.block_us = uint64_t(integer(*n, "drive.block_us", 0, 10'000'000));
    if (const toml::node *n = t.get("fault")) {
      const std::string f = string(*n, "drive.fault", 64);
      // "none" leaves the drive's faults at their default; anything else goes to parse_faults,
      // whose own reason ends up in the message.
      if (f != "none") {
        std::string why;
        auto faults = ide::parse_faults(f, &why);
        if (!faults) fail(n, "drive.fault", why);
        d.faults = *faults;
      }
    }
    // Position 3 is channel 1, device 1; position 4 is channel 2, device 0. The checks above
    // guarantee that the channel exists.
    pc.ide.channels[size_t(position / 2)].device[size_t(position % 2)] = d;
  }

  std::string name_;
  std::filesystem::path base_;
};

}  // namespace

// The same shape as a file with drives at positions 0 and 2: a disk first on the primary channel
// and a CD-RW first on the secondary.
SimPc demo_pc() {
  SimPc pc;
  pc.ide.channels = {ide::primary_channel(), ide::secondary_channel()};
  ide::DriveConfig disk;
  disk.kind = ide::Kind::ata_disk;
  disk.vendor = "KESTRIVO";
  disk.product = "HARD DISK 540";
  disk.revision = "2.01";
  // Set by hand, since the rule that an absent new_revision repeats the revision is applied in
  // read_drive only.
  disk.new_revision = disk.revision;
  pc.ide.channels[0].device[0] = disk;
  ide::DriveConfig cdrw;
  cdrw.kind = ide::Kind::cdrw;
  cdrw.vendor = "KESTRIVO";
  cdrw.product = "CD-RW 4X4X24";
  cdrw.revision = "1.00";
  cdrw.new_revision = "1.10";
  pc.ide.channels[1].device[0] = cdrw;
  return pc;
}

SimPc parse_machine_file(const std::string &text, const std::string &name,
                         const std::filesystem::path &base_dir) {
  Reader reader(name, base_dir);
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error &e) {
    // Gives TOML syntax errors the same "NAME:LINE:" start and exception type as the errors of
    // Reader::fail.
    std::ostringstream msg;
    msg << name << ':' << e.source().begin.line << ": not a TOML file: " << e.description();
    throw MachineFileError(msg.str());
  }
  // Outside the try block: by now the text is valid TOML, and what read throws already has its
  // final form.
  return reader.read(root);
}

SimPc load_machine_file(const std::filesystem::path &file) {
  std::string text;
  try {
    text = read_regular_file(file, kMaxMachineFileBytes);
  } catch (const HostFileError &e) {
    // Changes the type of the exception, so that callers need to catch MachineFileError alone for
    // a file that cannot be read as well as for one that is wrong.
    throw MachineFileError(std::string("--machine: ") + e.what());
  }
  std::filesystem::path dir = file.parent_path();
  // A bare file name such as "pc.toml" has an empty parent path; "." names the current folder
  // explicitly.
  if (dir.empty()) dir = ".";
  return parse_machine_file(text, file.string(), dir);
}

}  // namespace kestrivo::app
